// The symbol table of a 32-bit little-endian ARM ELF file.
#pragma once

#include "bytes.h"

#include <map>

namespace kovra {

struct ElfSymbols {
    std::map<std::string, std::uint32_t, std::less<>> values;  // name -> st_value
    std::string problem;  // why the file could not be read; empty when it was

    std::optional<std::uint32_t> value(std::string_view name) const
    {
        auto it = values.find(name);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    }
};

// Reads every named symbol of the file's symbol table.  Where a name stands more than once, a
// global symbol wins over a local one, and otherwise the first.
ElfSymbols read_elf_symbols(ByteView file);

} // namespace kovra
