/*
 * Prints a readable map of the image in order: start words, entry branch, boot_image_header, image
 * extension table, the xz payload with its blocks and index, zero fill, data section and file
 * size. Each function only reads an Inspection that has already been built. A value beyond the end
 * of the file gets a line saying so, rather than stopping the output. print_at and print_word
 * lines begin with a file offset, while print_fact lines begin with a matching blank indent, so
 * labels and texts form aligned columns.
 */
#include "print.h"

namespace kovra {

void print_at(std::FILE* out, std::size_t offset, std::string_view label, const std::string& text)
{
    // An offset below 0x10000 takes four hex digits, making the prefix ten characters wide, the
    // same as print_fact's indent. Labels are padded to 26 columns.
    std::fprintf(out, "  0x%04zx  %-26.*s %s\n", offset, int(label.size()), label.data(),
                 text.c_str());
}

void print_word(std::FILE* out, std::size_t offset, std::string_view name,
                std::optional<std::uint32_t> value, std::string_view note)
{
    // A missing word still gets its line. Any note follows two spaces after the value.
    std::string text = value ? hex32(*value) : "(beyond the end of the file)";
    if (!note.empty())
        text += "  " + std::string(note);
    print_at(out, offset, name, text);
}

namespace {

// "  <label>  <text>": a line about something that is not a single word of the file.
void print_fact(std::FILE* out, std::string_view label, const std::string& text)
{
    std::fprintf(out, "          %-26.*s %s\n", int(label.size()), label.data(), text.c_str());
}

std::string sized(std::uint64_t bytes)
{
    // MiB is added only for exact multiples of at least 1 MiB. 8388608 prints "8388608 bytes (8
    // MiB)", while 1572864 prints only its byte count.
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return format("%llu bytes (%llu MiB)", static_cast<unsigned long long>(bytes),
                      static_cast<unsigned long long>(bytes >> 20));
    return format("%llu bytes", static_cast<unsigned long long>(bytes));
}

void print_filters(const xz::BlockHeader& header, std::FILE* out)
{
    for (std::size_t i = 0; i < header.filters.size(); ++i) {
        const xz::Filter& filter = header.filters[i];
        std::string text = format("%s (0x%02llx)", xz::filter_name(filter.id).c_str(),
                                  static_cast<unsigned long long>(filter.id));
        // An LZMA2 dictionary size is shown in preference to the raw properties. Other filters
        // show their property bytes, if they have any.
        if (auto dictionary = xz::lzma2_dictionary_size(filter))
            text += ", dictionary " + sized(*dictionary);
        else if (!filter.properties.empty())
            text += ", properties " + hex_bytes(filter.properties);
        print_fact(out, format("filter %zu", i), text);
    }
}

void print_blocks(const xz::Stream& stream, std::FILE* out)
{
    for (std::size_t i = 0; i < stream.blocks.size(); ++i) {
        const xz::Block& block = stream.blocks[i];
        // An unreadable block header still gets a line at the block's offset. Any problem follows
        // in parentheses, and the filters are skipped.
        std::string text = block.header ? format("%zu bytes", block.header->size) : "unreadable";
        if (!block.problem.empty())
            text += " (" + block.problem + ")";
        print_at(out, block.offset, format("block %zu header", i), text);
        if (block.header)
            print_filters(*block.header, out);
        // Index records are matched to blocks by position. Blocks beyond the index's record count
        // get no unpadded size.
        if (i < stream.index.size())
            print_fact(out, "unpadded size (index)",
                       format("%llu bytes",
                              static_cast<unsigned long long>(stream.index[i].unpadded_size)));
    }
}

} // namespace

void print_start_words(const Inspection& image, std::FILE* out)
{
    std::fprintf(out, "start words\n");
    for (std::size_t i = 0; i < start_word_count; ++i) {
        // An empty slice means the word lies past the end of the file, so the bytes note is left
        // out.
        auto bytes = image.file().slice(4 * i, 4);
        print_word(out, 4 * i, format("word %zu", i), image.file().le32(4 * i),
                   bytes.empty() ? "" : "bytes " + hex_bytes(bytes));
    }
    auto signature = image.file().slice(0, 2);
    // A file shorter than two bytes counts as not "MZ".
    bool mz = signature.size() == 2 && signature[0] == 'M' && signature[1] == 'Z';
    print_fact(out, "first two bytes", mz ? "\"MZ\"" : "not \"MZ\"");
}

void print_entry_branch(const Inspection& image, std::FILE* out)
{
    std::fprintf(out, "entry branch\n");
    auto word = image.file().le32(entry_branch_offset);
    // branch_target is only called when the word exists. Either a missing word or no target prints
    // "not a branch".
    auto target = word ? branch_target(*word, entry_branch_offset) : std::nullopt;
    print_word(out, entry_branch_offset, "branch", word,
               target ? format("b 0x%x", *target) : "not a branch");
}

void print_boot_image_header(const Inspection& image, std::FILE* out)
{
    std::fprintf(out, "boot_image_header\n");
    for (const NamedWord& word : boot_image_header_words) {
        std::string note;
        // Only the word at 0x30 also shows its bytes, and only when all four of them lie in the
        // file.
        if (word.offset == 0x30 && image.file().contains(word.offset, 4))
            note = "bytes " + hex_bytes(image.file().slice(word.offset, 4));
        print_word(out, word.offset, word.name, image.file().le32(word.offset), note);
    }
}

void print_ext_table(const Inspection& image, std::FILE* out)
{
    const ExtTable& table = image.ext_table;
    std::fprintf(out, "image_ext_table\n");
    for (const ExtRecord& record : table.records) {
        print_word(out, record.offset, "record_word_count", record.word_count);
        print_word(out, record.offset + 4, "record_tag", record.tag,
                   "\"" + tag_text(record.tag) + "\"");
        for (std::size_t i = 0; i < record.data.size(); ++i) {
            // A record is its word count, its tag, then data words from offset 8, so data word i
            // is labelled "word i+2". The exception is a size record, which uses its field names
            // for as many words as it names.
            bool named = record.tag == size_record_tag && i < size_record_fields.size();
            print_word(out, record.offset + 8 + 4 * i,
                       named ? std::string(size_record_fields[i]) : format("word %zu", i + 2),
                       record.data[i]);
        }
    }
    // The terminator prints as a zero word at its offset. Without one, the table's problem is
    // printed instead.
    if (table.terminator)
        print_word(out, *table.terminator, "end of table", 0);
    else
        print_fact(out, "table", table.problem);
}

void print_payload(const Inspection& image, std::FILE* out)
{
    const xz::Stream& stream = image.stream;
    std::fprintf(out, "compressed_payload\n");
    // Without a stream start, only the header problem is printed for the payload.
    if (!stream.start) {
        print_fact(out, "xz stream", stream.header_problem);
        return;
    }
    // For example, a start at 0x2040 and an end at 0x2a00 print "2496 bytes, up to 0x2a00".
    std::string extent = stream.end ? format("%zu bytes, up to 0x%zx", *stream.end - *stream.start,
                                             *stream.end)
                                     : "end not found";
    print_at(out, *stream.start, "xz stream", extent);
    if (!stream.header_problem.empty())
        print_fact(out, "stream header", stream.header_problem);
    if (stream.check_type)
        print_fact(out, "check", xz::check_name(*stream.check_type));
    print_blocks(stream, out);
    if (stream.index_offset)
        print_at(out, *stream.index_offset, "index",
                 stream.has_index() ? format("%zu bytes, %zu records", stream.index_size,
                                             stream.index.size())
                                    : stream.index_problem);
    if (stream.has_index())
        print_fact(out, "uncompressed size (index)",
                   format("%llu", static_cast<unsigned long long>(stream.uncompressed_size())));
    if (!stream.footer_problem.empty())
        print_fact(out, "stream footer", stream.footer_problem);
    if (stream.end) {
        // The word right behind the stream's end is shown as decompressed_size_word, with its
        // value as a byte count.
        auto value = image.file().le32(*stream.end);
        print_word(out, *stream.end, "decompressed_size_word", value,
                   value ? format("%u bytes", *value) : "");
    }
}

void print_zero_fill(const Inspection& image, std::FILE* out)
{
    std::fprintf(out, "zero fill\n");
    auto from = image.payload_end();
    auto to = image.data_start();
    // A missing end, or a data section that starts before the payload ends, prints "not found"
    // instead of a wrapped length.
    if (!from || !to || *to < *from) {
        print_fact(out, "zero fill", "not found");
        return;
    }
    bool zero = image.file().all_zero(*from, *to - *from);
    print_at(out, *from, "zero fill",
             format("%zu bytes up to 0x%zx, %s", *to - *from, *to,
                    zero ? "all zero" : "not all zero"));
}

void print_data_section(const Inspection& image, std::FILE* out)
{
    std::fprintf(out, "data section\n");
    auto start = image.data_start();
    if (!start) {
        print_fact(out, "data section", "the file is shorter than 512 bytes");
        return;
    }
    // A start off a section_alignment boundary is still printed, with a note saying so.
    print_at(out, *start, "data section",
             format("%zu bytes up to 0x%zx%s", data_section_file_size, image.bytes.size(),
                    *start % section_alignment == 0 ? "" : ", not at a 4 KiB boundary"));
}

void print_file_size(const Inspection& image, std::FILE* out)
{
    auto end = image.file().le32(image_end_address_at);
    // An empty optional never equals the file size, so a missing image_end_address prints
    // "different".
    std::fprintf(out, "file size %zu (0x%zx), image_end_address %s: %s\n", image.bytes.size(),
                 image.bytes.size(), end ? hex32(*end).c_str() : "missing",
                 end == image.bytes.size() ? "equal" : "different");
}

} // namespace kovra
