// Rules an image must keep, each a check over the inspected image.  A table of rules per
// concern; kovra-image.cpp lists the tables that "check" runs.
#pragma once

#include "image-layout.h"

#include <span>

namespace kovra {

struct Outcome {
    enum class Kind { pass, fail, skip };
    Kind kind;
    std::string detail;  // what was found (fail), or what is missing to judge the rule (skip)
};

inline Outcome pass() { return {Outcome::Kind::pass, {}}; }
inline Outcome fail(std::string detail) { return {Outcome::Kind::fail, std::move(detail)}; }
inline Outcome skip(std::string why) { return {Outcome::Kind::skip, std::move(why)}; }

struct Rule {
    std::string_view id;         // short name in messages, e.g. "image_magic"
    std::string_view statement;  // what the rule demands
    Outcome (*check)(const Inspection&);
};

// Rules seen in the image file alone: start words, header, extension table, payload, sections.
extern const std::span<const Rule> layout_rules;
// Rules between the image file and the ELF file it was made from (--elf).
extern const std::span<const Rule> elf_rules;
// Rules of the PE/COFF header and, with --elf, of the EFI stub's entry point and data.
extern const std::span<const Rule> pe_rules;

// Common verdicts.
// The little-endian field of 1, 2 or 4 bytes at `offset` holds `expected`.
Outcome field_is(const Inspection& image, std::size_t offset, std::size_t width,
                 std::uint32_t expected);
inline Outcome word_is(const Inspection& image, std::size_t offset, std::uint32_t expected)
{
    return field_is(image, offset, 4, expected);
}
// The same as the check of a rule about one field that holds a fixed value.
template <std::size_t offset, std::size_t width, std::uint32_t expected>
Outcome field_is(const Inspection& image)
{
    return field_is(image, offset, width, expected);
}
Outcome value_is(std::string_view what, std::optional<std::uint64_t> found,
                 std::uint64_t expected);

using Values = std::span<const std::uint32_t>;

// Looks `names` up in the --elf file and lets `judge` rule on their values; a missing symbol
// fails the rule, and without a readable --elf file it is not judged.
template <std::size_t N, typename Judge>
Outcome with_symbols(const Inspection& image, const std::array<std::string_view, N>& names,
                     Judge judge)
{
    if (!image.elf || !image.elf->problem.empty())
        return skip("no readable --elf file");
    std::array<std::uint32_t, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        auto value = image.elf->value(names[i]);
        if (!value)
            return fail("symbol " + std::string(names[i]) + " is missing");
        values[i] = *value;
    }
    return judge(Values(values));
}

} // namespace kovra
