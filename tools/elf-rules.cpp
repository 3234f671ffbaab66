// Rules between the image file and the linked ELF file it was copied from: where the linker put
// the start-up code, the GOT, the HYP vector tables and BSS, and the symbols the file's own
// words point at.
#include "rules.h"

namespace kovra {

namespace {

constexpr std::uint32_t hyp_vector_alignment = 32;
constexpr std::uint32_t bss_alignment = 8;

// Only a missing --elf file skips. A file that read_elf_symbols could not parse fails with its
// problem text.
Outcome elf_readable(const Inspection& image)
{
    if (!image.elf)
        return skip("no --elf file");
    if (!image.elf->problem.empty())
        return fail(image.elf->problem);
    return pass();
}

// boot_entry must sit at header_block_size, which is also where entry_branch requires the word at
// 0x20 to jump.
Outcome elf_boot_entry(const Inspection& image)
{
    return with_symbols<1>(image, {"boot_entry"}, [](Values v) {
        return value_is("boot_entry", v[0], header_block_size);
    });
}

Outcome elf_got(const Inspection& image)
{
    // Symbol values are compared straight with file offsets, as in every rule here. The data
    // section is the file's last data_section_file_size bytes.
    return with_symbols<3>(image, {"__data_start", "__got_start", "__got_end"}, [&](Values v) {
        auto [data_start, got_start, got_end] = std::array{v[0], v[1], v[2]};
        auto file_data_start = image.data_start();
        if (!file_data_start)
            return fail("the file is shorter than the data section");
        if (data_start != *file_data_start || got_start != *file_data_start)
            return fail(format("__data_start %s and __got_start %s, the data section at 0x%zx",
                               hex32(data_start).c_str(), hex32(got_start).c_str(),
                               *file_data_start));
        // got_words words of 4 bytes each, so __got_start 0x5000 needs __got_end 0x5028.
        if (got_end - got_start != got_words * 4)
            return fail(format("the GOT holds %u words", (got_end - got_start) / 4));
        return pass();
    });
}

Outcome elf_hyp_vectors(const Inspection& image)
{
    constexpr std::array<std::string_view, 2> names = {"hyp_kernel_entry_vectors",
                                                       "hyp_stub_vector_table"};
    // v[i] follows the order of names, so the loop can name whichever table is misaligned.
    return with_symbols(image, names, [&](Values v) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            // 32-byte alignment, so 0x5020 passes and 0x5030 fails.
            if (v[i] % hyp_vector_alignment != 0)
                return fail(std::string(names[i]) + " is at " + hex32(v[i]));
        }
        return pass();
    });
}

Outcome elf_bss(const Inspection& image)
{
    return with_symbols<3>(image, {"__image_end", "__bss_start", "__bss_end"}, [&](Values v) {
        auto [image_end, bss_start, bss_end] = std::array{v[0], v[1], v[2]};
        // BSS has no bytes in the file, so it must begin exactly where the file ends, and
        // __image_end must say the same.
        if (image_end != image.bytes.size() || bss_start != image.bytes.size())
            return fail(format("__image_end %s and __bss_start %s, the file size 0x%zx",
                               hex32(image_end).c_str(), hex32(bss_start).c_str(),
                               image.bytes.size()));
        // Both bounds must be 8-aligned and not reversed. For a file of 0x6000 bytes, __bss_end
        // 0x6408 passes and 0x6404 fails.
        if (bss_start % bss_alignment != 0 || bss_end % bss_alignment != 0 ||
            bss_end < bss_start)
            return fail(format("BSS runs %s..%s", hex32(bss_start).c_str(),
                               hex32(bss_end).c_str()));
        return pass();
    });
}

Outcome elf_ext_table_symbol(const Inspection& image)
{
    // Skips only when the file is too short to hold the offset word. Whether that offset points
    // into the file is judged by the ext_table_offset rule.
    auto offset = image.file().le32(ext_table_offset_at);
    if (!offset)
        return skip("no ext_table_offset in the file");
    return with_symbols<1>(image, {"image_ext_table"}, [&](Values v) {
        return value_is("image_ext_table", v[0], *offset);
    });
}

Outcome elf_size_word_symbol(const Inspection& image)
{
    // stream.end is the offset right behind the stream, where decompressed_size_word stands.
    // Without it there is nothing to compare.
    if (!image.stream.end)
        return skip("the stream's end is not known");
    return with_symbols<1>(image, {"decompressed_size_word"}, [&](Values v) {
        return value_is("decompressed_size_word", v[0], *image.stream.end);
    });
}

// Rules run and print in this order, and each entry pairs a printed id and statement with its
// check.
constexpr Rule elf_rule_table[] = {
    {"elf_file", "the --elf file is a 32-bit little-endian ARM ELF file with a symbol table",
     elf_readable},
    {"elf_boot_entry", "boot_entry is at 0x1000", elf_boot_entry},
    {"elf_got",
     "the data section begins with the 10-word GOT (__data_start = __got_start = its start)",
     elf_got},
    {"elf_hyp_vectors", "hyp_kernel_entry_vectors and hyp_stub_vector_table are 32-byte aligned",
     elf_hyp_vectors},
    {"elf_bss", "BSS begins at the image end (the file size), with 8-byte aligned bounds",
     elf_bss},
    {"elf_ext_table_symbol", "image_ext_table is where ext_table_offset points",
     elf_ext_table_symbol},
    {"elf_size_word_symbol", "decompressed_size_word stands right behind the XZ stream",
     elf_size_word_symbol},
};

} // namespace

// check() runs this span after layout_rules and before pe_rules.
const std::span<const Rule> elf_rules = elf_rule_table;

} // namespace kovra
