// The structure of an .xz stream inside a file: stream header and footer, block headers with
// their filter chains, and the index.  The compressed data itself is not decoded.
#pragma once

#include "bytes.h"

namespace kovra::xz {

constexpr std::size_t stream_header_size = 12;
constexpr std::size_t stream_footer_size = 12;

constexpr std::uint8_t check_crc32 = 0x01;
constexpr std::uint64_t filter_arm = 0x07;   // ARM branch converter
constexpr std::uint64_t filter_lzma2 = 0x21;

struct Filter {
    std::uint64_t id = 0;
    Bytes properties;
};

struct BlockHeader {
    std::size_t size = 0;  // in bytes, its CRC32 included
    std::optional<std::uint64_t> compressed_size;
    std::optional<std::uint64_t> uncompressed_size;
    std::vector<Filter> filters;
};

struct Block {
    std::size_t offset = 0;
    std::optional<BlockHeader> header;  // empty when the header could not be read
    std::string problem;                // what is wrong with it, or between it and the index
};

struct IndexRecord {
    std::uint64_t unpadded_size = 0;
    std::uint64_t uncompressed_size = 0;
};

// What could be found of one stream.  A problem text is empty when that part is sound.
struct Stream {
    std::optional<std::size_t> start;  // offset of the stream header
    std::optional<std::size_t> end;    // offset right behind the stream footer
    std::optional<std::uint8_t> check_type;
    std::string header_problem;
    std::string footer_problem;

    std::optional<std::size_t> index_offset;
    std::size_t index_size = 0;
    std::vector<IndexRecord> index;
    std::string index_problem;

    // The blocks as the index places them; without a sound index, only the first block.
    std::vector<Block> blocks;

    bool has_index() const { return end && index_offset && index_problem.empty(); }
    std::uint64_t uncompressed_size() const;
};

// Finds the stream that begins at or behind `search_from`: its end is the first sound stream
// footer there, from which the index and the blocks are found backwards, as xz itself lists a
// file.  Without a sound footer the stream header is looked up by its magic bytes.
Stream locate_stream(ByteView file, std::size_t search_from);

// "CRC32", "CRC64", ... for a check type of the stream flags.
std::string check_name(std::uint8_t check_type);
// Bytes of the integrity check that ends each block.
std::size_t check_size(std::uint8_t check_type);
// "ARM branch converter", "LZMA2", ... for a filter id.
std::string filter_name(std::uint64_t id);
// The dictionary size an LZMA2 filter's properties give, if they are sound.
std::optional<std::uint64_t> lzma2_dictionary_size(const Filter& filter);

} // namespace kovra::xz
