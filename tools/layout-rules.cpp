// The layout rules of the image file: start words, boot_image_header, image_ext_table, the
// compressed payload with its size word, the zero fill and the data section.
#include "rules.h"

#include <algorithm>

namespace kovra {

// Any width other than 1 or 2 reads a 32-bit word. A short file reports the offset just past the
// field. A mismatch prints two hex digits per byte, so width 2 with 0x1f found prints 0x001f.
Outcome field_is(const Inspection& image, std::size_t offset, std::size_t width,
                 std::uint32_t expected)
{
    std::optional<std::uint32_t> found;
    switch (width) {
    case 1: found = image.file().u8(offset); break;
    case 2: found = image.file().le16(offset); break;
    default: found = image.file().le32(offset); break;
    }
    if (!found)
        return fail(format("the file ends before offset 0x%zx", offset + width));
    if (*found != expected)
        return fail(format("found 0x%0*x", int(2 * width), *found));
    return pass();
}

// An absent value fails as missing. Both values print through hex32, so a value above 32 bits is
// shown in full.
Outcome value_is(std::string_view what, std::optional<std::uint64_t> found,
                 std::uint64_t expected)
{
    if (!found)
        return fail(std::string(what) + " is missing");
    if (*found != expected)
        return fail(format("%.*s is %s, not %s", int(what.size()), what.data(),
                           hex32(*found).c_str(), hex32(expected).c_str()));
    return pass();
}

namespace {

constexpr std::uint32_t arm_nop = 0xe1a00000;            // mov r0, r0
constexpr std::uint32_t mz_instruction = 0xe2255a4d;     // eor r5, r5, #0x4d000: "MZ"

// Words 0 and 1 must be mz_instruction and words 2 to 7 arm_nop. The first mismatch stops the
// check and names its index and offset, e.g. word 3 at 0x0c.
Outcome start_words(const Inspection& image)
{
    for (std::size_t i = 0; i < start_word_count; ++i) {
        std::uint32_t expected = i < 2 ? mz_instruction : arm_nop;
        if (Outcome o = word_is(image, 4 * i, expected); o.kind == Outcome::Kind::fail)
            return fail(format("word %zu (0x%02zx): ", i, 4 * i) + o.detail + ", not " +
                        hex32(expected));
    }
    return pass();
}

Outcome entry_branch(const Inspection& image)
{
    auto word = image.file().le32(entry_branch_offset);
    if (!word)
        return fail("the file ends before offset 0x24");
    // branch_target gets 0x20 as the instruction's address, so the offset is resolved from 0x20 +
    // 8.
    auto target = branch_target(*word, entry_branch_offset);
    if (!target)
        return fail(hex32(*word) + " is not a branch");
    return value_is("the branch target", *target, header_block_size);
}

// The header word must equal the whole file's length.
Outcome image_end_address(const Inspection& image)
{
    auto end = image.file().le32(image_end_address_at);
    if (!end)
        return fail("the file ends before offset 0x30");
    if (*end != image.bytes.size())
        return fail(format("image_end_address is %s, the file size 0x%zx", hex32(*end).c_str(),
                           image.bytes.size()));
    return pass();
}

// The checks run in the order alignment, header block, file end, so 0x1002 reports misalignment
// first. The offset must also leave room for the table's first 4-byte count.
Outcome ext_table_offset(const Inspection& image)
{
    auto offset = image.file().le32(ext_table_offset_at);
    if (!offset)
        return fail("the file ends before offset 0x3c");
    if (*offset % 4 != 0)
        return fail(hex32(*offset) + " is not 4-byte aligned");
    if (*offset < header_block_size)
        return fail(hex32(*offset) + " lies inside the header block");
    if (!image.file().contains(*offset, 4))
        return fail(format("%s lies beyond the file's end 0x%zx", hex32(*offset).c_str(),
                           image.bytes.size()));
    return pass();
}

// A table with no records fails with the walk's problem, or as empty when a terminator stood at
// once. Only the first record is judged here, its tag before its size.
Outcome size_record(const Inspection& image)
{
    const ExtTable& table = image.ext_table;
    if (!table.offset)
        return skip("ext_table_offset does not point into the file");
    if (table.records.empty())
        return fail(table.terminator ? "the table is empty" : table.problem);
    const ExtRecord& first = table.records.front();
    if (first.tag != size_record_tag)
        return fail(format("the first record's tag is \"%s\" (%s)", tag_text(first.tag).c_str(),
                           hex32(first.tag).c_str()));
    if (first.word_count != size_record_word_count)
        return fail(format("the \"KLSZ\" record has %u words", first.word_count));
    return pass();
}

Outcome ext_table_terminator(const Inspection& image)
{
    const ExtTable& table = image.ext_table;
    if (!table.offset || table.records.empty())
        return skip("no first record");
    // The terminator must stand right behind the first record, so a six-word record at 0x1800 puts
    // it at 0x1818. Any second record fails here, and when the walk stopped early the message
    // shows whatever word sits there.
    std::size_t behind = table.records.front().offset + table.records.front().word_count * 4;
    if (table.terminator == behind)
        return pass();
    auto word = image.file().le32(behind);
    if (!word)
        return fail(format("the file ends at 0x%zx, behind the first record", behind));
    return fail(format("the word at 0x%zx behind the first record is %s", behind,
                       hex32(*word).c_str()));
}

// A data word of the "KLSZ" record, if the record is there.
std::optional<std::uint32_t> size_record_word(const Inspection& image, SizeRecordField field)
{
    // size_record() admits only a six-word record, so data holds four words and every
    // SizeRecordField index is in range.
    const ExtRecord* record = image.size_record();
    if (!record)
        return std::nullopt;
    return record->data[field];
}

Outcome kernel_text_offset_rule(const Inspection& image)
{
    // A missing or malformed first record skips rather than fails, because ext_table_klsz_record
    // reports it.
    auto value = size_record_word(image, kernel_text_offset_field);
    if (!value)
        return skip("no \"KLSZ\" record");
    return value_is("kernel_text_offset", *value, kernel_text_offset);
}

Outcome heap_size_rule(const Inspection& image)
{
    auto value = size_record_word(image, heap_size_field);
    if (!value)
        return skip("no \"KLSZ\" record");
    return value_is("heap_size", *value, heap_size);
}

Outcome size_word_offset(const Inspection& image)
{
    // Needs both the record and the stream's end, and either one missing skips.
    auto value = size_record_word(image, size_word_offset_field);
    if (!value)
        return skip("no \"KLSZ\" record");
    if (!image.stream.end)
        return skip("the stream's end is not known");
    return value_is("size_word_offset", *value, *image.stream.end);
}

// decompressed_size_word as it stands behind the stream.
std::optional<std::uint32_t> size_word(const Inspection& image)
{
    if (!image.stream.end)
        return std::nullopt;
    // Also empty when the file ends before four bytes past stream.end.
    return image.file().le32(*image.stream.end);
}

Outcome decompressed_size_word(const Inspection& image)
{
    // Without a sound index there is no uncompressed size to compare.
    if (!image.stream.has_index())
        return skip("no sound stream index");
    // Tested on its own so that a short file gets its own message instead of "missing".
    if (!size_word(image))
        return fail("the file ends inside the size word");
    return value_is("decompressed_size_word", size_word(image),
                    image.stream.uncompressed_size());
}

Outcome kernel_size(const Inspection& image)
{
    if (!image.kernel_size)
        return skip("no --kernel file");
    if (!image.stream.end)
        return skip("the stream's end is not known");
    // The size word is 32 bits wide, so a larger kernel can never match.
    if (*image.kernel_size > 0xffffffffu)
        return fail("the kernel file is larger than 4 GiB");
    // When the file ends inside the size word, this fails as missing.
    return value_is("decompressed_size_word", size_word(image), *image.kernel_size);
}

// An empty problem string means the stream reader found nothing wrong there.
Outcome problem_outcome(const std::string& problem)
{
    return problem.empty() ? pass() : fail(problem);
}

Outcome xz_stream_header(const Inspection& image)
{
    return problem_outcome(image.stream.header_problem);
}

Outcome xz_check_crc32(const Inspection& image)
{
    // Skips when no sound stream flags gave a check type.
    if (!image.stream.check_type)
        return skip("no sound stream flags");
    if (*image.stream.check_type != xz::check_crc32)
        return fail("the check is " + xz::check_name(*image.stream.check_type));
    return pass();
}

Outcome xz_stream_footer(const Inspection& image)
{
    return problem_outcome(image.stream.footer_problem);
}

Outcome xz_index(const Inspection& image)
{
    // The index is only judged once the footer has given the stream's end.
    if (!image.stream.end)
        return skip("no stream footer");
    return problem_outcome(image.stream.index_problem);
}

Outcome xz_one_block(const Inspection& image)
{
    if (!image.stream.has_index())
        return skip("no sound stream index");
    // Counts index records, not block headers, which is why it depends on has_index.
    if (image.stream.index.size() != 1)
        return fail(format("the index lists %zu blocks", image.stream.index.size()));
    return pass();
}

Outcome xz_block_header(const Inspection& image)
{
    if (image.stream.blocks.empty())
        return skip("no stream header");
    // Every block is judged, and the first one with a problem fails the rule with its offset.
    for (const xz::Block& block : image.stream.blocks) {
        if (!block.problem.empty())
            return fail(format("block at 0x%zx: ", block.offset) + block.problem);
    }
    return pass();
}

// Applies `check` to the filter chain of every block whose header could be read.
Outcome each_filter_chain(const Inspection& image,
                          std::string (*check)(const std::vector<xz::Filter>&))
{
    // Blocks whose headers could not be read are passed over, since xz_block_header reports them.
    // The first chain problem ends the walk, and with no readable header at all the rule skips.
    bool any = false;
    for (const xz::Block& block : image.stream.blocks) {
        if (!block.header)
            continue;
        any = true;
        if (std::string problem = check(block.header->filters); !problem.empty())
            return fail(format("block at 0x%zx: ", block.offset) + problem);
    }
    return any ? pass() : skip("no readable block header");
}

std::string filter_chain_problem(const std::vector<xz::Filter>& filters)
{
    std::string chain;
    // The names are joined with commas only for the message.
    for (const xz::Filter& filter : filters)
        chain += (chain.empty() ? "" : ", ") + xz::filter_name(filter.id);
    // Exactly two filters, ARM first and LZMA2 last. Order matters, so LZMA2 followed by ARM
    // fails.
    if (filters.size() != 2 || filters[0].id != xz::filter_arm ||
        filters[1].id != xz::filter_lzma2)
        return "the filter chain is " + chain;
    // ARM filter properties, when present, carry a start offset, and none is allowed.
    if (!filters[0].properties.empty())
        return "the ARM branch converter has a start offset";
    return {};
}

std::string dictionary_problem(const std::vector<xz::Filter>& filters)
{
    // The first LZMA2 filter decides, and any later ones are not looked at.
    for (const xz::Filter& filter : filters) {
        if (filter.id != xz::filter_lzma2)
            continue;
        auto size = xz::lzma2_dictionary_size(filter);
        if (!size)
            return "unsound LZMA2 properties " + hex_bytes(filter.properties);
        // payload_dictionary_size is 32 << 20 = 33554432 bytes, and only that exact size passes.
        if (*size != payload_dictionary_size)
            return format("the dictionary is %llu bytes", static_cast<unsigned long long>(*size));
        return {};
    }
    return "no LZMA2 filter";
}

Outcome xz_filter_chain(const Inspection& image)
{
    return each_filter_chain(image, filter_chain_problem);
}

Outcome xz_dictionary_size(const Inspection& image)
{
    return each_filter_chain(image, dictionary_problem);
}

Outcome zero_fill(const Inspection& image)
{
    // Zeros run from the payload's end to the next section_alignment boundary, or to
    // min_data_start when that is larger, and the data section must begin exactly there. With 4
    // KiB alignment, a payload ending at 0x5a3c needs zeros up to 0x6000, and a 512-byte data
    // section then makes the file 0x6200 bytes. A payload ending on a boundary needs no zeros.
    auto from = image.payload_end();
    if (!from)
        return skip("the payload's end is not known");
    std::size_t to = std::max(align_up(*from, section_alignment), min_data_start);
    // Tested before all_zero, which would also fail on a short file, so that case gets its own
    // message.
    if (!image.file().contains(*from, to - *from))
        return fail(format("the file ends before 0x%zx", to));
    if (!image.file().all_zero(*from, to - *from))
        return fail(format("non-zero bytes in 0x%zx..0x%zx", *from, to));
    // data_start is the file size minus data_section_file_size, so this also pins the file's total
    // length.
    if (image.data_start() != to)
        return fail(format("the data section begins at 0x%zx, not at 0x%zx",
                           image.data_start().value_or(0), to));
    return pass();
}

Outcome data_section(const Inspection& image)
{
    auto start = image.data_start();
    // A section that would start inside the header block fails, and so does a file shorter than
    // the section. The start must also be section-aligned.
    if (!start || *start < header_block_size)
        return fail(format("the file of 0x%zx bytes is too short", image.bytes.size()));
    if (*start % section_alignment != 0)
        return fail(format("the data section begins at 0x%zx", *start));
    return pass();
}

// Rules run and print in this order, with ids and statements as shown here.
constexpr Rule layout_rule_table[] = {
    {"start_words", "the first eight words are 4d 5a 25 e2 (\"MZ\") twice, then six 0xe1a00000",
     start_words},
    {"entry_branch", "the word at 0x20 branches to 0x1000", entry_branch},
    {"image_magic", "image_magic (0x24) is 0x016f2818", field_is<0x24, 4, image_magic>},
    {"image_start_address", "image_start_address (0x28) is 0", field_is<0x28, 4, 0>},
    {"image_end_address", "image_end_address (0x2c) equals the file size", image_end_address},
    {"endian_flag", "endian_flag (0x30) holds the bytes 01 02 03 04",
     field_is<0x30, 4, endian_flag>},
    {"ext_table_magic", "ext_table_magic (0x34) is 0x45454545",
     field_is<0x34, 4, ext_table_magic>},
    {"ext_table_offset",
     "ext_table_offset (0x38) is 4-byte aligned and points behind the header block into the file",
     ext_table_offset},
    {"pe_header_offset", "pe_header_offset (0x3c) is 0x40", field_is<0x3c, 4, pe_header_offset>},
    {"ext_table_klsz_record", "the extension table begins with a \"KLSZ\" record of 6 words",
     size_record},
    {"ext_table_terminator", "a 0 word ends the extension table right behind its one record",
     ext_table_terminator},
    {"kernel_text_offset", "kernel_text_offset is 0x8000", kernel_text_offset_rule},
    {"heap_size", "heap_size is 0x10000", heap_size_rule},
    {"size_word_offset", "size_word_offset points right behind the XZ stream's last byte",
     size_word_offset},
    {"decompressed_size_word",
     "decompressed_size_word equals the uncompressed size in the stream's index",
     decompressed_size_word},
    {"kernel_size", "decompressed_size_word equals the size of the --kernel file", kernel_size},
    {"xz_stream_header", "the XZ stream header is sound (magic, flags, CRC32)", xz_stream_header},
    {"xz_check_crc32", "the XZ stream's integrity check is CRC32", xz_check_crc32},
    {"xz_stream_footer",
     "the XZ stream footer is sound (CRC32, flags equal to the header's, magic \"YZ\")",
     xz_stream_footer},
    {"xz_index", "the XZ index is sound (records, padding, CRC32)", xz_index},
    {"xz_one_block", "the XZ stream holds exactly one block", xz_one_block},
    {"xz_block_header",
     "the block header is sound (CRC32, flags, padding) and agrees with the index",
     xz_block_header},
    {"xz_filter_chain", "the block's filters are the ARM branch converter, then LZMA2",
     xz_filter_chain},
    {"xz_dictionary_size", "the LZMA2 dictionary is 32 MiB", xz_dictionary_size},
    {"zero_fill",
     "zero bytes follow the payload up to the next 4 KiB boundary, in a short image up to "
     "MIN_DATA_START, where the data section begins",
     zero_fill},
    {"data_section", "the data section, the file's last 512 bytes, begins at a 4 KiB boundary",
     data_section},
};

} // namespace

// check() runs this table first, before elf_rules and pe_rules.
const std::span<const Rule> layout_rules = layout_rule_table;

} // namespace kovra
