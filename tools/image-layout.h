// A boot image as found in its file: header words, extension table, payload stream, data
// section; and what the command line added to look at (the linked ELF file, the kernel file).
#pragma once

#include "bytes.h"
#include "elf-symbols.h"
#include "xz-stream.h"

#include <kovra/layout.h>

#include <array>

namespace kovra {

constexpr std::size_t header_block_size = HEADER_BLOCK_SIZE;  // where the start-up code begins
constexpr std::size_t section_alignment = DATA_SECTION_ALIGN;  // the data section's alignment
constexpr std::size_t data_section_file_size = DATA_FILE_SIZE;
constexpr std::size_t min_data_start = MIN_DATA_START;       // a short image's zero fill ends here
constexpr std::size_t got_words = 10;

constexpr std::uint32_t image_magic = 0x016f2818;
constexpr std::uint32_t endian_flag = 0x04030201;     // bytes 01 02 03 04
constexpr std::uint32_t ext_table_magic = 0x45454545;
constexpr std::uint32_t pe_header_offset = PE_HEADER_OFFSET;
constexpr std::uint32_t size_record_tag = 0x5a534c4b;  // "KLSZ"
constexpr std::uint32_t size_record_word_count = 6;
constexpr std::uint32_t kernel_text_offset = KERNEL_TEXT_OFFSET;
constexpr std::uint32_t heap_size = HEAP_SIZE;
constexpr std::uint64_t payload_dictionary_size = 32u << 20;

struct NamedWord {
    std::size_t offset;
    std::string_view name;
};

constexpr std::size_t start_word_count = 8;
constexpr std::size_t entry_branch_offset = 0x20;

// boot_image_header: seven words at 0x24..0x40.
constexpr std::array<NamedWord, 7> boot_image_header_words = {{
    {0x24, "image_magic"},
    {0x28, "image_start_address"},
    {0x2c, "image_end_address"},
    {0x30, "endian_flag"},
    {0x34, "ext_table_magic"},
    {0x38, "ext_table_offset"},
    {0x3c, "pe_header_offset"},
}};
constexpr std::size_t image_end_address_at = 0x2c;
constexpr std::size_t ext_table_offset_at = 0x38;

// The data words of a "KLSZ" record, after its word count and tag.
constexpr std::array<std::string_view, 4> size_record_fields = {
    "size_word_offset", "kernel_bss_size", "kernel_text_offset", "heap_size"};
enum SizeRecordField { size_word_offset_field, kernel_bss_size_field, kernel_text_offset_field,
                       heap_size_field };

struct ExtRecord {
    std::size_t offset = 0;
    std::uint32_t word_count = 0;
    std::uint32_t tag = 0;
    std::vector<std::uint32_t> data;  // the words behind the tag
};

struct ExtTable {
    std::optional<std::size_t> offset;      // where ext_table_offset points, when it is in the file
    std::vector<ExtRecord> records;
    std::optional<std::size_t> terminator;  // offset of the 0 word that ends the table
    std::string problem;                    // why the walk stopped short of a terminator
};

// An ARM branch (B, condition "always") and where it goes.
std::optional<std::uint32_t> branch_target(std::uint32_t instruction, std::uint32_t address);

// "KLSZ" for a record tag.
std::string tag_text(std::uint32_t tag);

struct Inspection {
    std::string name;  // the image file's name, for messages
    Bytes bytes;
    ExtTable ext_table;
    xz::Stream stream;
    std::optional<ElfSymbols> elf;             // with --elf
    std::optional<std::uint64_t> kernel_size;  // with --kernel

    ByteView file() const { return ByteView(bytes); }
    // The image's first record when it is a "KLSZ" record of six words.
    const ExtRecord* size_record() const;
    // Right behind decompressed_size_word, found behind the stream's end.
    std::optional<std::size_t> payload_end() const;
    // The last 512 bytes of the file, or empty when the file is shorter.
    std::optional<std::size_t> data_start() const;
};

Inspection inspect(std::string name, Bytes bytes);

} // namespace kovra
