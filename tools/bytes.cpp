/*
 * Holds the out-of-line ByteView searches, a table-driven CRC32 and the printf-style helpers that
 * build messages. Every ByteView read here goes through slice's bounds check.
 */
#include "bytes.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

namespace kovra {

bool ByteView::all_zero(std::size_t offset, std::size_t length) const
{
    auto range = slice(offset, length);
    // An out-of-range slice comes back empty, so the size test rejects it. A zero length is true
    // at any offset.
    return range.size() == length &&
           std::all_of(range.begin(), range.end(), [](std::uint8_t b) { return b == 0; });
}

std::optional<std::size_t> ByteView::find(std::span<const std::uint8_t> pattern,
                                          std::size_t from) const
{
    if (from > bytes_.size())
        return std::nullopt;
    // A from equal to the size never hits, even for an empty pattern.
    auto hit = std::search(bytes_.begin() + from, bytes_.end(), pattern.begin(), pattern.end());
    if (hit == bytes_.end())
        return std::nullopt;
    return std::size_t(hit - bytes_.begin());
}

namespace {

// Entry i is byte value i after eight shift-and-xor steps, built at compile time.
constexpr std::array<std::uint32_t, 256> crc32_table = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xedb88320u : c >> 1;
        table[i] = c;
    }
    return table;
}();

} // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes)
{
    // Starts at all ones and inverts at the end, so the empty span gives 0.
    std::uint32_t crc = 0xffffffffu;
    for (std::uint8_t b : bytes)
        crc = crc32_table[(crc ^ b) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

std::string format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    // This first pass only measures, and it consumes args, hence the copy. A negative length gives
    // an empty string.
    int length = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text(length > 0 ? std::size_t(length) : 0, '\0');
    // size() + 1 leaves room for the terminating NUL that vsnprintf writes.
    std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

std::string hex32(std::uint64_t value)
{
    // 0x1f000 gives 0x0001f000. Values above 32 bits print more digits.
    return format("0x%08llx", static_cast<unsigned long long>(value));
}

std::string hex_bytes(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += format("%02x", b);
    }
    return text;
}

} // namespace kovra
