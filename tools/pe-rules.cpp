// The rules of the PE/COFF header that makes the image an EFI application (from 0x40, where
// pe_header_offset points), and with --elf those that tie it to the linked symbols: the entry
// point, the data section's extent over BSS, stack and heap, and the EFI stub's data as it is
// at load.
#include "rules.h"

namespace kovra {

namespace {

// Offsets in the file.
constexpr std::size_t pe_signature_at = pe_header_offset;
// The optional header starts right after the 20-byte COFF header, which itself starts 4 bytes
// after the signature: 0x40 + 4 + 20 = 0x58. The other offsets are fixed positions inside that
// optional header.
constexpr std::size_t optional_header_at = 0x58;
constexpr std::size_t size_of_code_at = 0x5c;
constexpr std::size_t size_of_initialized_data_at = 0x60;
constexpr std::size_t entry_point_at = 0x68;
constexpr std::size_t base_of_data_at = 0x70;
constexpr std::size_t size_of_image_at = 0x90;
// The two section headers follow the 0x90-byte optional header, 40 bytes each. That puts .text at
// 0x58 + 0x90 = 0xe8 and .data at 0xe8 + 40 = 0x110. The rest of the header block starts at 0x110
// + 40 = 0x138, where header_tail takes over.
constexpr std::size_t text_section_at = 0xe8;
constexpr std::size_t data_section_at = 0x110;
constexpr std::size_t header_tail_at = 0x138;

// Fields of a 40-byte section header.
constexpr std::size_t section_virtual_size = 8;
constexpr std::size_t section_virtual_address = 12;
constexpr std::size_t section_raw_size = 16;
constexpr std::size_t section_raw_pointer = 20;
// Offsets 24, 28 and 32 have no names here. They appear inline in section_is, where each of them
// must be zero.
constexpr std::size_t section_characteristics = 36;

constexpr std::uint32_t text_characteristics = 0x60000020;  // code, executable, readable
constexpr std::uint32_t data_characteristics = 0xc0000040;  // initialised data, readable, writable
// header_tail expects this word twice, starting at header_tail_at, right behind the second section
// header.
constexpr std::uint32_t arm_nop = 0xe320f000;
// little_endian stores this as the first four bytes of stub_log_level's expected value, and
// stub_data requires exactly those bytes in the file.
constexpr std::uint32_t stub_log_level_at_load = 7;

// The range is given as template arguments so that each instantiation takes only the image and can
// stand in the rule table beside field_is. A file too short to hold the range fails rather than
// skips. A non-zero range is reported in full as hex.
template <std::size_t offset, std::size_t length>
Outcome zero_bytes(const Inspection& image)
{
    if (!image.file().contains(offset, length))
        return fail(format("the file ends before offset 0x%zx", offset + length));
    if (!image.file().all_zero(offset, length))
        return fail("found " + hex_bytes(image.file().slice(offset, length)));
    return pass();
}

// The data section as the file holds it: its last 512 bytes, starting on a 4 KiB boundary.
std::optional<std::uint32_t> file_data_start(const Inspection& image)
{
    // The start comes from Inspection. A start inside the header block, or one off a
    // section_alignment boundary, counts as no start at all. Every rule built on with_data_start
    // then skips instead of judging against it.
    auto start = image.data_start();
    if (!start || *start < header_block_size || *start % section_alignment != 0)
        return std::nullopt;
    // Narrowed to 32 bits because the header fields it is compared with are read as 32-bit words.
    return std::uint32_t(*start);
}

// Runs judge with the file's data-section start; not judged when the file has none.
template <typename Judge>
Outcome with_data_start(const Inspection& image, Judge judge)
{
    auto start = file_data_start(image);
    // With no usable start the rule yields a skip, not a fail. The lambda is then never called, so
    // its checks cannot fail against a start they cannot use.
    if (!start)
        return skip("the file has no data section on a 4 KiB boundary");
    return judge(*start);
}

// What one section header must hold; a VirtualSize of none is judged by rules of its own.
struct SectionExpected {
    // File offset of the 40-byte section header; every Field offset in section_is is added to it.
    std::size_t header;
    std::string_view name;
    // nullopt leaves VirtualSize unchecked here. For .data that field is judged by
    // data_virtual_size_rule and data_extent instead.
    std::optional<std::uint32_t> virtual_size;
    std::uint32_t address;  // VirtualAddress and PointerToRawData: in memory as in the file
    std::uint32_t raw_size;
    std::uint32_t characteristics;
};

Outcome section_is(const Inspection& image, const SectionExpected& expected)
{
    // The name is compared as 8 zero-padded bytes. ".text" fills five of them and the other three
    // must be zero, so any longer name or trailing byte fails.
    std::uint8_t name[8] = {};
    std::copy(expected.name.begin(), expected.name.end(), name);
    if (!image.file().equals(expected.header, name))
        return fail("the name is " + hex_bytes(image.file().slice(expected.header, 8)));
    struct Field {
        std::string_view name;
        std::size_t offset;
        std::optional<std::uint32_t> value;
    };
    // The fields are checked in header order, and the first mismatch ends the check. A field
    // without a value is still read, so a truncated header fails, but its value is never compared.
    const Field fields[] = {
        {"VirtualSize", section_virtual_size, expected.virtual_size},
        {"VirtualAddress", section_virtual_address, expected.address},
        {"SizeOfRawData", section_raw_size, expected.raw_size},
        {"PointerToRawData", section_raw_pointer, expected.address},
        {"PointerToRelocations", 24, 0},
        {"PointerToLinenumbers", 28, 0},
        {"NumberOfRelocations and NumberOfLinenumbers", 32, 0},
        {"Characteristics", section_characteristics, expected.characteristics},
    };
    for (const Field& f : fields) {
        auto found = image.file().le32(expected.header + f.offset);
        if (!found)
            return fail(format("the file ends inside the section header at 0x%zx",
                               expected.header));
        if (f.value && *found != *f.value)
            return fail(format("%.*s is %s, not %s", int(f.name.size()), f.name.data(),
                               hex32(*found).c_str(), hex32(*f.value).c_str()));
    }
    return pass();
}

// Reads the .data header's VirtualSize without judging it. The result is nullopt when the file
// ends before that word.
std::optional<std::uint32_t> data_virtual_size(const Inspection& image)
{
    return image.file().le32(data_section_at + section_virtual_size);
}

// The text section runs from the end of the header block to the data section. A data section at
// 0x3000 therefore needs a SizeOfCode of 0x3000 − 0x1000 = 0x2000.
Outcome size_of_code(const Inspection& image)
{
    return with_data_start(image, [&](std::uint32_t data_start) {
        return value_is("SizeOfCode", image.file().le32(size_of_code_at),
                        data_start - header_block_size);
    });
}

// Uses the VirtualSize as found, even one that data_virtual_size_rule rejects, so this rule only
// ties the two fields to each other.
Outcome size_of_initialized_data(const Inspection& image)
{
    auto size = data_virtual_size(image);
    if (!size)
        return skip("no data section header");
    return value_is("SizeOfInitializedData", image.file().le32(size_of_initialized_data_at),
                    *size);
}

Outcome entry_point(const Inspection& image)
{
    // The entry word is read before the data start is looked at. A file that ends before 0x6c
    // therefore fails even when no data section would be found.
    auto entry = image.file().le32(entry_point_at);
    if (!entry)
        return fail("the file ends before the entry point");
    return with_data_start(image, [&](std::uint32_t data_start) {
        if (*entry % 4 != 0)
            return fail(hex32(*entry) + " is no A32 instruction address");
        // The range is half-open. With the data section at 0x3000, entries from 0x1000 to 0x2ffc
        // pass, while 0x3000 itself fails as outside the text section.
        if (*entry < header_block_size || *entry >= data_start)
            return fail(hex32(*entry) + " lies outside the text section");
        return pass();
    });
}

Outcome base_of_data(const Inspection& image)
{
    return with_data_start(image, [&](std::uint32_t data_start) {
        return value_is("BaseOfData", image.file().le32(base_of_data_at), data_start);
    });
}

Outcome size_of_image(const Inspection& image)
{
    // Takes BaseOfData as stored, not the data start, so this rule keeps the two header fields
    // consistent. For example, BaseOfData 0x3000 with VirtualSize 0x5000 requires a SizeOfImage of
    // 0x8000.
    auto base = image.file().le32(base_of_data_at);
    auto size = data_virtual_size(image);
    if (!base || !size)
        return skip("no BaseOfData or data section header");
    return value_is("SizeOfImage", image.file().le32(size_of_image_at), *base + *size);
}

Outcome text_section(const Inspection& image)
{
    return with_data_start(image, [&](std::uint32_t data_start) {
        // One size serves as both VirtualSize and SizeOfRawData. header_block_size serves as both
        // VirtualAddress and PointerToRawData, so .text is laid out in memory exactly as in the
        // file.
        const std::uint32_t size = data_start - header_block_size;
        return section_is(image, {text_section_at, ".text", size, header_block_size, size,
                                  text_characteristics});
    });
}

Outcome data_section_header(const Inspection& image)
{
    return with_data_start(image, [&](std::uint32_t data_start) {
        // The raw size is fixed at data_section_file_size, the file's last bytes, while the
        // in-memory size is left to the rules below.
        return section_is(image, {data_section_at, ".data", std::nullopt, data_start,
                                  data_section_file_size, data_characteristics});
    });
}

Outcome data_virtual_size_rule(const Inspection& image)
{
    auto size = data_virtual_size(image);
    if (!size)
        return fail("the file ends inside the data section header");
    // For example, 0x200 fails because it is not a multiple of the alignment, and 0x1000 passes. A
    // size of zero fails because it is below data_section_file_size.
    if (*size < data_section_file_size || *size % section_alignment != 0)
        return fail(hex32(*size) + " is not a multiple of 4 KiB of at least 512 bytes");
    return pass();
}

Outcome header_tail(const Inspection& image)
{
    for (std::size_t at : {header_tail_at, header_tail_at + 4}) {
        // Only a fail from word_is stops the check. A word that word_is does not fail falls
        // through to the zero test.
        if (Outcome o = word_is(image, at, arm_nop); o.kind == Outcome::Kind::fail)
            return fail(format("word at 0x%zx: ", at) + o.detail);
    }
    constexpr std::size_t zero_from = header_tail_at + 8;
    // The zero test starts at 0x140, right after the two words, and runs up to the end of the
    // header block.
    if (!image.file().all_zero(zero_from, header_block_size - zero_from))
        return fail(format("non-zero bytes in 0x%zx..0x%zx", zero_from, header_block_size));
    return pass();
}

// ---- With --elf --------------------------------------------------------------------------------

Outcome entry_symbol(const Inspection& image)
{
    // with_symbols passes the symbol values in the order they are listed, here as v[0]. The
    // header's entry point must equal efi_app_entry exactly.
    return with_symbols<1>(image, {"efi_app_entry"}, [&](Values v) {
        return value_is("AddressOfEntryPoint", image.file().le32(entry_point_at), v[0]);
    });
}

Outcome data_extent(const Inspection& image)
{
    // For example, __data_start 0x3000 and __heap_end 0x7a10 differ by 0x4a10, which rounds up to
    // a required VirtualSize of 0x5000. The order test comes first so that the unsigned
    // subtraction cannot wrap.
    return with_symbols<2>(image, {"__data_start", "__heap_end"}, [&](Values v) {
        if (v[1] < v[0])
            return fail("__heap_end lies below __data_start");
        return value_is("the data section's VirtualSize", data_virtual_size(image),
                        align_up(v[1] - v[0], section_alignment));
    });
}

// The EFI stub's data in the file, in the data section behind the GOT: each item with its value
// at load, every other byte from the first item to the end of the file zero.
using ItemBytes = std::array<std::uint8_t, 20>;

// One expected item of the stub's data. Its address comes from the ELF symbol of the same name,
// not from this table.
struct StubItem {
    std::string_view symbol;
    std::size_t width;  // at most the size of ItemBytes
    ItemBytes value;    // the first `width` bytes; all zero unless given
};

// Places the word low byte first in the first four bytes; the remaining sixteen stay zero.
constexpr ItemBytes little_endian(std::uint32_t word)
{
    return {std::uint8_t(word), std::uint8_t(word >> 8), std::uint8_t(word >> 16),
            std::uint8_t(word >> 24)};
}

// The order of this table does not matter to stub_data. That function looks up each address by
// symbol, marks each item's bytes, and starts its zero scan at the lowest address found.
constexpr StubItem stub_items[] = {
    {"text_to_device_path_cache", 4, {}},
    {"graphics_option", 20, {}},
    {"stub_log_level", 4, little_endian(stub_log_level_at_load)},
    // E03FC20A-85DC-406E-B90E-4AB502371D95 in memory
    {"KOVRA_EFI_DISPLAY_INFO_TABLE_GUID", 16,
     {0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40, 0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d,
      0x95}},
    {"stub_system_table", 4, {}},
    // EF79E4AA-3C3D-4989-B902-07A943E550D2 in memory
    {"KOVRA_EFI_CPU_STATE_TABLE_GUID", 16,
     {0xaa, 0xe4, 0x79, 0xef, 0x3d, 0x3c, 0x89, 0x49, 0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50,
      0xd2}},
    {"cpu_state_table_ptr", 4, {}},
    {"opt_nokaslr", 1, {1}},
    {"opt_flag0", 1, {}},
    {"opt_noinitrd", 1, {}},
    {"opt_nochunk", 1, {}},
    {"opt_novamap", 1, {}},
    {"opt_disable_pci_dma", 1, {}},
};
// Checked at compile time so that no width can read past value in stub_data's spans.
static_assert(std::ranges::all_of(stub_items, [](const StubItem& item) {
    return item.width <= ItemBytes().size();
}));

Outcome stub_data(const Inspection& image)
{
    // An absent or unreadable ELF skips this rule. Once symbols are available, a file without a
    // data section fails outright.
    if (!image.elf || !image.elf->problem.empty())
        return skip("no readable --elf file");
    auto data_start = image.data_start();
    if (!data_start)
        return fail("the file has no data section");
    // The first got_words 32-bit words of the data section belong to the GOT, so an item at an
    // address below got_end fails.
    const std::size_t got_end = *data_start + got_words * 4;
    // first starts at the file size and drops to the lowest item address. covered holds one flag
    // per file byte, marking bytes that some item owns, so overlapping items are accepted.
    std::size_t first = image.bytes.size();
    std::vector<bool> covered(image.bytes.size());
    for (const StubItem& item : stub_items) {
        auto at = image.elf->value(item.symbol);
        if (!at)
            return fail("symbol " + std::string(item.symbol) + " is missing");
        std::string name(item.symbol);
        // The contains test also keeps the fill of covered below within the vector, since both are
        // sized by the file.
        if (*at < got_end || !image.file().contains(*at, item.width))
            return fail(name + " at " + hex32(*at) +
                        " is not in the file's data section behind the GOT");
        if (!image.file().equals(*at, std::span(item.value.data(), item.width)))
            return fail(name + " is " + hex_bytes(image.file().slice(*at, item.width)) +
                        ", not " + hex_bytes(std::span(item.value.data(), item.width)));
        first = std::min<std::size_t>(first, *at);
        std::fill_n(covered.begin() + *at, item.width, true);
    }
    // Every byte from the lowest item to the end of the file that belongs to no item must be zero.
    // Bytes before the lowest item are not scanned.
    for (std::size_t at = first; at < image.bytes.size(); ++at) {
        if (!covered[at] && image.bytes[at] != 0)
            return fail(format("the byte at 0x%zx, in no item, is 0x%02x", at, image.bytes[at]));
    }
    return pass();
}

// Each entry holds a rule's name, its description and the function that judges it. field_is values
// are read little-endian: 0x1402 at 0x5a is the byte 0x02 followed by 0x14, as the description
// states.
constexpr Rule pe_rule_table[] = {
    {"pe_signature", "the PE signature at 0x40 is \"PE\" and two zero bytes",
     field_is<pe_signature_at, 4, 0x00004550>},
    {"pe_machine", "Machine (0x44) is 0x01c2", field_is<0x44, 2, 0x01c2>},
    {"pe_section_count", "NumberOfSections (0x46) is 2", field_is<0x46, 2, 2>},
    {"pe_coff_zero_fields",
     "TimeDateStamp, PointerToSymbolTable and NumberOfSymbols (0x48..0x54) are 0",
     zero_bytes<0x48, 12>},
    {"pe_optional_header_size", "SizeOfOptionalHeader (0x54) is 0x90", field_is<0x54, 2, 0x90>},
    {"pe_characteristics", "Characteristics (0x56) is 0x0306", field_is<0x56, 2, 0x0306>},
    {"pe_magic", "the optional header's Magic (0x58) is 0x010b (PE32)",
     field_is<optional_header_at, 2, 0x010b>},
    {"pe_linker_version", "Major/MinorLinkerVersion (0x5a) are 0x02 and 0x14",
     field_is<0x5a, 2, 0x1402>},
    {"pe_size_of_code", "SizeOfCode (0x5c) is the text section's size, 0x1000 to the data section",
     size_of_code},
    {"pe_size_of_initialized_data",
     "SizeOfInitializedData (0x60) is the data section's VirtualSize", size_of_initialized_data},
    {"pe_size_of_uninitialized_data", "SizeOfUninitializedData (0x64) is 0",
     field_is<0x64, 4, 0>},
    {"pe_entry_point",
     "AddressOfEntryPoint (0x68) is a 4-byte aligned address in the text section", entry_point},
    {"pe_base_of_code", "BaseOfCode (0x6c) is 0x1000", field_is<0x6c, 4, header_block_size>},
    {"pe_base_of_data", "BaseOfData (0x70) is the data section's start", base_of_data},
    {"pe_image_base", "ImageBase (0x74) is 0", field_is<0x74, 4, 0>},
    {"pe_section_alignment", "SectionAlignment (0x78) is 0x1000", field_is<0x78, 4, section_alignment>},
    {"pe_file_alignment", "FileAlignment (0x7c) is 0x200", field_is<0x7c, 4, 0x200>},
    {"pe_os_version", "Major/MinorOperatingSystemVersion (0x80) are 0", field_is<0x80, 4, 0>},
    {"pe_image_version", "Major/MinorImageVersion (0x84) are 3 and 0", field_is<0x84, 4, 3>},
    {"pe_subsystem_version", "Major/MinorSubsystemVersion (0x88) are 0", field_is<0x88, 4, 0>},
    {"pe_win32_version", "Win32VersionValue (0x8c) is 0", field_is<0x8c, 4, 0>},
    {"pe_size_of_image",
     "SizeOfImage (0x90) is BaseOfData plus the data section's VirtualSize", size_of_image},
    {"pe_size_of_headers", "SizeOfHeaders (0x94) is 0x1000", field_is<0x94, 4, header_block_size>},
    {"pe_checksum", "CheckSum (0x98) is 0", field_is<0x98, 4, 0>},
    {"pe_subsystem", "Subsystem (0x9c) is 10, EFI application", field_is<0x9c, 2, 10>},
    {"pe_dll_characteristics", "DllCharacteristics (0x9e) is 0", field_is<0x9e, 2, 0>},
    {"pe_stack_heap_sizes", "the stack and heap reserve and commit sizes (0xa0..0xb0) are 0",
     zero_bytes<0xa0, 16>},
    {"pe_loader_flags", "LoaderFlags (0xb0) is 0", field_is<0xb0, 4, 0>},
    {"pe_directory_count", "NumberOfRvaAndSizes (0xb4) is 6", field_is<0xb4, 4, 6>},
    {"pe_data_directories", "the six data directories (0xb8..0xe8) are all zero",
     zero_bytes<0xb8, 48>},
    {"pe_text_section",
     "section \".text\" (0xe8): 0x1000 to the data section, in memory as in the file, "
     "no relocations, code/executable/readable",
     text_section},
    {"pe_data_section",
     "section \".data\" (0x110): at the data section, 0x200 bytes in the file (its end), "
     "no relocations, initialised/readable/writable",
     data_section_header},
    {"pe_data_virtual_size", "the data section's VirtualSize is a multiple of 4 KiB",
     data_virtual_size_rule},
    {"pe_header_tail", "two words 0xe320f000 at 0x138, then zero bytes up to 0x1000", header_tail},
    {"pe_entry_symbol", "AddressOfEntryPoint is efi_app_entry", entry_symbol},
    {"pe_data_extent",
     "the data section's VirtualSize reaches over BSS, stack and heap (__heap_end), rounded up "
     "to 4 KiB",
     data_extent},
    {"stub_data_at_load",
     "the EFI stub's data in the file behind the GOT: stub_log_level 7, opt_nokaslr 1, the two "
     "GUIDs, every other byte from its first item to the end zero",
     stub_data},
};

} // namespace

// Exposes the constant table as a span, keeping its order.
const std::span<const Rule> pe_rules = pe_rule_table;

} // namespace kovra
