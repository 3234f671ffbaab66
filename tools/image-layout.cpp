/*
 * Builds an Inspection from a file's bytes. inspect walks the extension table and locates the XZ
 * stream once, and the Inspection helpers derive offsets from those results.
 */
#include "image-layout.h"

namespace kovra {

namespace {

// A record is a word count that includes itself and the tag, then the tag, then data words, and a
// count of 0 ends the table. A six-word record at 0x1800 has four data words, and the next count
// is read at 0x1818.
ExtTable read_ext_table(ByteView file)
{
    ExtTable table;
    auto offset = file.le32(ext_table_offset_at);
    if (!offset || !file.contains(*offset, 4)) {
        table.problem = "ext_table_offset does not point into the file";
        return table;
    }
    table.offset = *offset;
    std::size_t at = *offset;
    for (;;) {
        auto word_count = file.le32(at);
        if (!word_count) {
            table.problem = format("the file ends at 0x%zx inside the table", at);
            return table;
        }
        if (*word_count == 0) {
            table.terminator = at;
            return table;
        }
        if (*word_count < 2 || !file.contains(at, std::size_t(*word_count) * 4)) {
            table.problem = format("the record at 0x%zx with %u words does not fit", at,
                                   *word_count);
            return table;
        }
        ExtRecord record{at, *word_count, *file.le32(at + 4), {}};
        for (std::uint32_t i = 2; i < *word_count; ++i)
            record.data.push_back(*file.le32(at + 4 * i));
        table.records.push_back(record);
        at += std::size_t(*word_count) * 4;
    }
}

} // namespace

std::optional<std::uint32_t> branch_target(std::uint32_t instruction, std::uint32_t address)
{
    if ((instruction & 0xff000000u) != 0xea000000u)
        return std::nullopt;
    // Sign-extends the 24-bit word offset, and the target is taken relative to address + 8. At
    // 0x20, 0xea0003f6 goes to 0x28 + 0x3f6 * 4 = 0x1000.
    std::int32_t words = std::int32_t(instruction << 8) >> 8;
    return address + 8 + std::uint32_t(words) * 4;
}

std::string tag_text(std::uint32_t tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first, so 0x5a534c4b reads "KLSZ". Unprintable bytes show as dots.
        char c = char(tag >> (8 * i));
        text += (c >= 0x20 && c < 0x7f) ? c : '.';
    }
    return text;
}

const ExtRecord* Inspection::size_record() const
{
    if (ext_table.records.empty())
        return nullptr;
    const ExtRecord& first = ext_table.records.front();
    if (first.tag != size_record_tag || first.word_count != size_record_word_count)
        return nullptr;
    return &first;
}

std::optional<std::size_t> Inspection::payload_end() const
{
    // Empty when the size word behind the stream does not fit in the file.
    if (!stream.end || !file().contains(*stream.end, 4))
        return std::nullopt;
    return *stream.end + 4;
}

std::optional<std::size_t> Inspection::data_start() const
{
    if (bytes.size() < data_section_file_size)
        return std::nullopt;
    return bytes.size() - data_section_file_size;
}

Inspection inspect(std::string name, Bytes bytes)
{
    // The bytes are moved in first, so the walks read the Inspection's own storage. elf and
    // kernel_size are left for main to fill.
    Inspection image{std::move(name), std::move(bytes), {}, {}, {}, {}};
    image.ext_table = read_ext_table(image.file());
    image.stream = xz::locate_stream(image.file(), header_block_size);
    return image;
}

} // namespace kovra
