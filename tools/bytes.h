// Bounds-checked little-endian reads over a file held in memory, CRC32, and text formatting.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kovra {

using Bytes = std::vector<std::uint8_t>;

// A read-only view of a file's bytes; every read outside the view comes back empty.
class ByteView {
public:
    ByteView() = default;
    ByteView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    bool contains(std::size_t offset, std::size_t length) const
    {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    std::optional<std::uint8_t> u8(std::size_t offset) const
    {
        if (!contains(offset, 1))
            return std::nullopt;
        return bytes_[offset];
    }
    std::optional<std::uint16_t> le16(std::size_t offset) const
    {
        if (!contains(offset, 2))
            return std::nullopt;
        return std::uint16_t(bytes_[offset] | bytes_[offset + 1] << 8);
    }
    std::optional<std::uint32_t> le32(std::size_t offset) const
    {
        if (!contains(offset, 4))
            return std::nullopt;
        return std::uint32_t(bytes_[offset]) | std::uint32_t(bytes_[offset + 1]) << 8 |
               std::uint32_t(bytes_[offset + 2]) << 16 | std::uint32_t(bytes_[offset + 3]) << 24;
    }
    // The bytes [offset, offset + length), or an empty span when they are not all in the view.
    std::span<const std::uint8_t> slice(std::size_t offset, std::size_t length) const
    {
        if (!contains(offset, length))
            return {};
        return bytes_.subspan(offset, length);
    }
    bool equals(std::size_t offset, std::span<const std::uint8_t> expected) const
    {
        auto here = slice(offset, expected.size());
        return here.size() == expected.size() &&
               std::equal(here.begin(), here.end(), expected.begin());
    }
    bool all_zero(std::size_t offset, std::size_t length) const;
    // The first offset at or after `from` where `pattern` stands, if any.
    std::optional<std::size_t> find(std::span<const std::uint8_t> pattern, std::size_t from) const;

private:
    std::span<const std::uint8_t> bytes_;
};

// CRC-32 as used by XZ (IEEE 802.3, reflected, initial and final value all ones).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// printf-style formatting into a std::string.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// "0x0001f000": a 32-bit word in hex with all eight digits.
std::string hex32(std::uint64_t value);

// "01 02 03 04": bytes in hex.
std::string hex_bytes(std::span<const std::uint8_t> bytes);

constexpr std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace kovra
