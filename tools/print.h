// The "print" report: one section per stretch of the file, in file order; kovra-image.cpp
// lists the sections.  Each prints what it can find, also of a broken image.
#pragma once

#include "image-layout.h"

#include <cstdio>

namespace kovra {

using PrintSection = void (*)(const Inspection&, std::FILE*);

void print_start_words(const Inspection& image, std::FILE* out);
void print_entry_branch(const Inspection& image, std::FILE* out);
void print_boot_image_header(const Inspection& image, std::FILE* out);
void print_ext_table(const Inspection& image, std::FILE* out);
void print_payload(const Inspection& image, std::FILE* out);
void print_zero_fill(const Inspection& image, std::FILE* out);
void print_data_section(const Inspection& image, std::FILE* out);
void print_file_size(const Inspection& image, std::FILE* out);

// "  0x1234  <label>                    <text>": something found at an offset of the file.
void print_at(std::FILE* out, std::size_t offset, std::string_view label, const std::string& text);

// "  0x0024  image_magic                0x016f2818  <note>": a word of the file with its name.
void print_word(std::FILE* out, std::size_t offset, std::string_view name,
                std::optional<std::uint32_t> value, std::string_view note = {});

} // namespace kovra
