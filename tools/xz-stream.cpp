/*
 * Locates one .xz stream inside a larger file and checks its framing without decoding the
 * compressed data. locate_stream searches forward for the first footer whose CRC32 and closing
 * bytes are right. From that footer, read_backwards finds the index through the backward size, and
 * then finds the stream header by subtracting the padded block sizes that the index lists. If no
 * sound footer exists, or the index fails, the header is found by its magic bytes instead. Block
 * headers are then read where the index places them, and every fault is kept as text in the Stream
 * rather than ending the search.
 */
#include "xz-stream.h"

#include <array>

namespace kovra::xz {

namespace {

constexpr std::array<std::uint8_t, 6> header_magic = {0xfd, '7', 'z', 'X', 'Z', 0x00};
constexpr std::array<std::uint8_t, 2> footer_magic = {'Y', 'Z'};
// Nine bytes of seven value bits each give at most 63 bits, so the shift in read_vli never reaches
// 64.
constexpr std::size_t max_vli_bytes = 9;

// A variable-length integer at `pos`, which moves past it; empty when it is unsound or runs
// past `limit`.
std::optional<std::uint64_t> read_vli(ByteView file, std::size_t& pos, std::size_t limit)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < max_vli_bytes && pos < limit; ++i) {
        auto byte = file.u8(pos++);
        if (!byte)
            return std::nullopt;
        // Seven bits per byte, least significant first: bytes 0x81 0x01 give 1 | (1 << 7) = 129.
        value |= std::uint64_t(*byte & 0x7f) << (7 * i);
        // A clear high bit ends the number; a final zero byte after the first would only repeat
        // the value with padding, so it is refused.
        if (!(*byte & 0x80))
            return (*byte == 0 && i > 0) ? std::nullopt : std::optional(value);  // no padding byte
    }
    // Reached when nine bytes all carried the continuation bit or the bytes ran into `limit`.
    return std::nullopt;
}

// The stream flags: a zero byte, then the check type in the low four bits of the second.
std::string flags_problem(ByteView file, std::size_t offset)
{
    // Reads two bytes without a bound check; header_problem checks the header's extent first, and
    // read_backwards only runs on a footer that footer_ends_at found inside the file.
    auto flags = file.slice(offset, 2);
    if (flags[0] != 0 || (flags[1] & 0xf0) != 0)
        return "reserved stream flag bits set (" + hex_bytes(flags) + ")";
    return {};
}

// Checks extent, magic, then the CRC32 of the two flag bytes against the word that follows them,
// returning the first fault; empty means the header is sound.
std::string header_problem(ByteView file, std::size_t start)
{
    if (!file.contains(start, stream_header_size))
        return "the file ends inside the stream header";
    if (!file.equals(start, header_magic))
        return format("magic at 0x%zx is %s, not fd 37 7a 58 5a 00", start,
                      hex_bytes(file.slice(start, 6)).c_str());
    if (crc32(file.slice(start + 6, 2)) != *file.le32(start + 8))
        return format("stream header CRC32 at 0x%zx does not match its flags", start + 8);
    return flags_problem(file, start + 6);
}

// The first sound stream header at or behind `from`, else the first place of its magic bytes.
std::optional<std::size_t> find_header(ByteView file, std::size_t from)
{
    // A hit whose header is broken is still kept as `first`, so the caller can report what is
    // wrong with it rather than that no header exists.
    auto first = file.find(header_magic, from);
    for (auto hit = first; hit; hit = file.find(header_magic, *hit + 1)) {
        if (header_problem(file, *hit).empty())
            return hit;
    }
    return first;
}

// A stream footer ending at `end` whose CRC32 and magic bytes are right.
bool footer_ends_at(ByteView file, std::size_t end)
{
    // Footer layout: CRC32 at +0, backward size at +4, stream flags at +8, closing bytes at +10;
    // the CRC covers the six bytes from +4.
    if (end < stream_footer_size)
        return false;
    std::size_t footer = end - stream_footer_size;
    return file.equals(end - 2, footer_magic) &&
           crc32(file.slice(footer + 4, 6)) == *file.le32(footer);
}

std::optional<std::size_t> find_footer_end(ByteView file, std::size_t from)
{
    for (auto hit = file.find(footer_magic, from); hit; hit = file.find(footer_magic, *hit + 1)) {
        // The end must leave room for a header and a footer behind `from`, e.g. from 0x100 needs
        // an end of at least 0x118; this also keeps `end` at least 12 for footer_ends_at.
        if (*hit + 2 >= from + stream_header_size + stream_footer_size &&
            footer_ends_at(file, *hit + 2))
            return *hit + 2;
    }
    return std::nullopt;
}

// Reads the index [offset, offset + size) into stream.index, or says what is wrong with it.
std::string read_index(ByteView file, std::size_t offset, std::size_t size, Stream& stream)
{
    std::size_t limit = offset + size;
    // The smallest index is 8 bytes: indicator, record count, padding and CRC32.
    if (!file.contains(offset, size) || size < 8)
        return "the index lies outside the file";
    if (*file.u8(offset) != 0x00)
        return format("index indicator at 0x%zx is 0x%02x, not 0x00", offset, *file.u8(offset));
    std::size_t pos = offset + 1;
    auto count = read_vli(file, pos, limit);
    if (!count)
        return "unsound number of index records";
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto unpadded = read_vli(file, pos, limit);
        auto uncompressed = read_vli(file, pos, limit);
        if (!unpadded || !uncompressed) {
            // The records read so far are dropped so that a failed index never leaves partial
            // records in the stream.
            stream.index.clear();
            return format("unsound index record %llu", static_cast<unsigned long long>(i));
        }
        stream.index.push_back({*unpadded, *uncompressed});
    }
    // Example: indicator, a one-byte count and one record of two one-byte numbers end 4 bytes in,
    // already aligned; with two records they end at 6, pad to 8, and `limit` must be offset + 12.
    std::size_t crc_at = offset + align_up(pos - offset, 4);
    if (crc_at + 4 != limit || !file.all_zero(pos, crc_at - pos)) {
        stream.index.clear();
        return "index size does not match its records and padding";
    }
    if (crc32(file.slice(offset, crc_at - offset)) != *file.le32(crc_at)) {
        stream.index.clear();
        return format("index CRC32 at 0x%zx does not match", crc_at);
    }
    return {};
}

std::string read_block_header(ByteView file, std::size_t offset, BlockHeader& header)
{
    auto size_byte = file.u8(offset);
    if (!size_byte)
        return "the file ends before the block header";
    if (*size_byte == 0)
        return "no block: an index follows the stream header";
    // The size byte counts 4-byte units minus one, CRC32 included: 0x02 gives 12 bytes. A zero
    // byte is the index indicator instead.
    header.size = (std::size_t(*size_byte) + 1) * 4;
    if (!file.contains(offset, header.size))
        return "the file ends inside the block header";
    std::size_t crc_at = offset + header.size - 4;
    if (crc32(file.slice(offset, header.size - 4)) != *file.le32(crc_at))
        return format("block header CRC32 at 0x%zx does not match", crc_at);
    std::uint8_t flags = *file.u8(offset + 1);
    // Flag bits: 0x03 is the filter count minus one, 0x3c is reserved, 0x40 and 0x80 mark the
    // optional compressed and uncompressed sizes.
    if (flags & 0x3c)
        return format("reserved block flag bits set (0x%02x)", flags);
    std::size_t pos = offset + 2;
    if (flags & 0x40) {
        header.compressed_size = read_vli(file, pos, crc_at);
        if (!header.compressed_size)
            return "unsound compressed size in the block header";
    }
    if (flags & 0x80) {
        header.uncompressed_size = read_vli(file, pos, crc_at);
        if (!header.uncompressed_size)
            return "unsound uncompressed size in the block header";
    }
    for (int i = 0, count = (flags & 0x03) + 1; i < count; ++i) {
        auto id = read_vli(file, pos, crc_at);
        auto properties_size = read_vli(file, pos, crc_at);
        // The properties must fit in front of the CRC32, which keeps the slice and `pos` inside
        // the header.
        if (!id || !properties_size || *properties_size > crc_at - pos)
            return format("unsound flags of filter %d in the block header", i);
        auto properties = file.slice(pos, std::size_t(*properties_size));
        header.filters.push_back({*id, Bytes(properties.begin(), properties.end())});
        pos += std::size_t(*properties_size);
    }
    if (!file.all_zero(pos, crc_at - pos))
        return "block header padding is not zero";
    return {};
}

Block read_block(ByteView file, std::size_t offset)
{
    Block block{offset, BlockHeader{}, {}};
    block.problem = read_block_header(file, offset, *block.header);
    // Only sound headers stay in the block; a half-filled header is discarded with the problem
    // kept.
    if (!block.problem.empty())
        block.header.reset();
    return block;
}

// What is wrong between a sound block header and the index record of its block.
std::string block_agrees_with_index(const BlockHeader& header,
                                    std::optional<std::uint8_t> check_type,
                                    const IndexRecord& record)
{
    // The unpadded size covers block header, compressed data and check, but not padding: header
    // 12, CRC32 check 4 and unpadded 100 leave 84 compressed bytes.
    std::uint64_t overhead = header.size + (check_type ? check_size(*check_type) : 0);
    if (overhead >= record.unpadded_size)
        return "the index gives the block no room for compressed data";
    if (header.compressed_size && *header.compressed_size != record.unpadded_size - overhead)
        return "the block header's compressed size differs from the index";
    if (header.uncompressed_size && *header.uncompressed_size != record.uncompressed_size)
        return "the block header's uncompressed size differs from the index";
    return {};
}

// With a sound footer at `end`: the index, then the stream's start behind the blocks it lists.
void read_backwards(ByteView file, std::size_t end, Stream& stream)
{
    std::size_t footer = end - stream_footer_size;
    stream.footer_problem = flags_problem(file, footer + 8);
    // The backward size is stored as the index size in 4-byte units minus one: 1 gives 8 bytes.
    std::size_t index_size = (std::size_t(*file.le32(footer + 4)) + 1) * 4;
    if (index_size > footer) {
        stream.index_problem = "the footer's backward size points in front of the file";
        return;
    }
    stream.index_offset = footer - index_size;
    stream.index_size = index_size;
    stream.index_problem = read_index(file, *stream.index_offset, index_size, stream);
    if (!stream.index_problem.empty())
        return;
    std::uint64_t blocks_size = 0;
    for (const IndexRecord& record : stream.index)
        blocks_size += align_up(record.unpadded_size, 4);
    if (blocks_size + stream_header_size > *stream.index_offset) {
        stream.index_problem = "the index lists more block bytes than lie in front of it";
        return;
    }
    // Example: index at 0x200 behind 0x1e0 block bytes puts the header at 0x200 - 0x1e0 - 12 =
    // 0x14.
    stream.start = *stream.index_offset - std::size_t(blocks_size) - stream_header_size;
}

} // namespace

std::uint64_t Stream::uncompressed_size() const
{
    // Zero when there is no sound index, since a failed index leaves no records.
    std::uint64_t total = 0;
    for (const IndexRecord& record : index)
        total += record.uncompressed_size;
    return total;
}

Stream locate_stream(ByteView file, std::size_t search_from)
{
    Stream stream;
    stream.end = find_footer_end(file, search_from);
    if (stream.end)
        read_backwards(file, *stream.end, stream);
    else
        stream.footer_problem = "no sound stream footer (CRC32 and \"YZ\") in the file";

    // read_backwards leaves `start` empty when the footer is missing or its index fails; the
    // header is then found by magic.
    if (!stream.start)
        stream.start = find_header(file, search_from);
    if (!stream.start) {
        stream.header_problem = "no stream header magic fd 37 7a 58 5a 00 in the file";
        return stream;
    }
    stream.header_problem = header_problem(file, *stream.start);
    if (stream.header_problem.empty())
        stream.check_type = *file.u8(*stream.start + 7);
    else if (stream.end && stream.footer_problem.empty())
        stream.check_type = *file.u8(*stream.end - 3);
    // Both flag pairs are compared only when header and footer are each sound on their own.
    if (stream.end && stream.footer_problem.empty() && stream.header_problem.empty() &&
        !file.equals(*stream.end - 4, file.slice(*stream.start + 6, 2)))
        stream.footer_problem = "the footer's stream flags differ from the header's";

    std::size_t block_offset = *stream.start + stream_header_size;
    // Without an index there is no way to tell where later blocks lie, so only the block right
    // behind the header is read.
    if (!stream.has_index()) {
        stream.blocks.push_back(read_block(file, block_offset));
        return stream;
    }
    for (const IndexRecord& record : stream.index) {
        Block block = read_block(file, block_offset);
        if (block.header)
            block.problem = block_agrees_with_index(*block.header, stream.check_type, record);
        stream.blocks.push_back(block);
        // Offsets follow the index even when a block header fails, so later blocks are still
        // found.
        block_offset += std::size_t(align_up(record.unpadded_size, 4));
    }
    return stream;
}

std::string check_name(std::uint8_t check_type)
{
    switch (check_type) {
    case 0x00: return "none";
    case 0x01: return "CRC32";
    case 0x04: return "CRC64";
    case 0x0a: return "SHA-256";
    default: return format("unknown check 0x%02x", check_type);
    }
}

std::size_t check_size(std::uint8_t check_type)
{
    // Sizes grow fourfold in groups of three types: 1 to 3 give 4 bytes, 4 to 6 give 8, 10 to 12
    // give 32, so CRC32 is 4, CRC64 8 and SHA-256 32.
    return check_type == 0 ? 0 : std::size_t(4) << ((check_type - 1) / 3);
}

std::string filter_name(std::uint64_t id)
{
    switch (id) {
    case 0x03: return "delta";
    case 0x04: return "x86 branch converter";
    case 0x05: return "PowerPC branch converter";
    case 0x06: return "IA-64 branch converter";
    case filter_arm: return "ARM branch converter";
    case 0x08: return "ARM-Thumb branch converter";
    case 0x09: return "SPARC branch converter";
    case 0x0a: return "ARM64 branch converter";
    case filter_lzma2: return "LZMA2";
    default: return format("unknown filter 0x%llx", static_cast<unsigned long long>(id));
    }
}

std::optional<std::uint64_t> lzma2_dictionary_size(const Filter& filter)
{
    // LZMA2 properties are one byte from 0 to 40; anything else yields no size.
    if (filter.id != filter_lzma2 || filter.properties.size() != 1 || filter.properties[0] > 40)
        return std::nullopt;
    unsigned bits = filter.properties[0];
    if (bits == 40)
        return 0xffffffffu;
    // Even bits give 2, odd give 3, times 2 to the power bits / 2 + 11: 0 gives 4096, 1 gives
    // 6144, 18 gives 2 MiB; 40 is the 4 GiB - 1 maximum.
    return std::uint64_t(2 | (bits & 1)) << (bits / 2 + 11);
}

} // namespace kovra::xz
