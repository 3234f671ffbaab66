/*
 * Reads a 32-bit little-endian ARM ELF file's symbols straight from its bytes. After the
 * identification and machine checks, it scans the section headers for the first symbol table,
 * follows that section's link to its string table, and maps each named symbol to its value. Any
 * failure before the walk sets problem and leaves values empty.
 */
#include "elf-symbols.h"

#include <array>

namespace kovra {

namespace {

// Magic, then class 1 (32-bit) and data 1 (little-endian).
constexpr std::array<std::uint8_t, 6> elf32_little_endian = {0x7f, 'E', 'L', 'F', 1, 1};
constexpr std::uint16_t machine_arm = 40;
constexpr std::uint32_t section_symtab = 2;
constexpr std::uint32_t section_nobits = 8;
constexpr std::size_t section_header_size = 40;
constexpr std::size_t symbol_size = 16;
constexpr std::uint8_t binding_local = 0;

struct Section {
    std::uint32_t type = 0, offset = 0, size = 0, link = 0;
};

// Reads header index through the ELF32 e_shoff, e_shentsize and e_shnum fields, taking sh_type,
// sh_offset, sh_size and sh_link from the entry. An undersized entry size, an entry outside the
// file, or a non-NOBITS section whose bytes leave the file yields nothing.
std::optional<Section> section(ByteView file, std::size_t index)
{
    auto table = file.le32(0x20);
    auto count = file.le16(0x30);
    auto entry_size = file.le16(0x2e);
    if (!table || !count || !entry_size || index >= *count || *entry_size < section_header_size)
        return std::nullopt;
    std::size_t at = *table + index * *entry_size;
    if (!file.contains(at, section_header_size))
        return std::nullopt;
    Section s{*file.le32(at + 4), *file.le32(at + 16), *file.le32(at + 20), *file.le32(at + 24)};
    if (s.type != section_nobits && !file.contains(s.offset, s.size))
        return std::nullopt;
    return s;
}

// The NUL-terminated name at `offset` of a string table, if it ends inside the table.
std::optional<std::string> string_at(ByteView file, const Section& strings, std::uint32_t offset)
{
    auto table = file.slice(strings.offset, strings.size);
    std::string name;
    for (std::size_t i = offset; i < table.size(); ++i) {
        if (table[i] == 0)
            return name;
        name += char(table[i]);
    }
    return std::nullopt;
}

} // namespace

ElfSymbols read_elf_symbols(ByteView file)
{
    ElfSymbols symbols;
    // e_machine at 0x12 must be 40, the ARM machine number.
    if (!file.equals(0, elf32_little_endian) || file.le16(0x12) != machine_arm) {
        symbols.problem = "not a 32-bit little-endian ARM ELF file";
        return symbols;
    }
    std::optional<Section> symtab;
    for (std::size_t i = 0, count = file.le16(0x30).value_or(0); i < count; ++i) {
        auto s = section(file, i);
        if (s && s->type == section_symtab) {
            symtab = s;
            break;
        }
    }
    auto strings = symtab ? section(file, symtab->link) : std::nullopt;
    if (!symtab || !strings) {
        symbols.problem = "no readable symbol table";
        return symbols;
    }
    std::map<std::string, bool, std::less<>> global;
    // Steps over whole 16-byte entries and ignores a trailing partial one. The le32 reads cannot
    // fail, because section() kept the table inside the file.
    for (std::size_t at = symtab->offset; at + symbol_size <= symtab->offset + symtab->size;
         at += symbol_size) {
        auto name = string_at(file, *strings, *file.le32(at));
        if (!name || name->empty())
            continue;
        // The binding is st_info's high nibble. Any binding other than local, weak included,
        // counts as global.
        bool is_global = (*file.u8(at + 12) >> 4) != binding_local;
        auto known = global.find(*name);
        if (known == global.end() || (is_global && !known->second)) {
            symbols.values[*name] = *file.le32(at + 4);
            global[*name] = is_global;
        }
    }
    return symbols;
}

} // namespace kovra
