// Text helpers shared by the command-line, option, graphics-option, console and formatter code:
// character classes, number readers, the prefix test, and UTF-8 / UTF-16 decoding, encoding and
// measuring. One copy of each rule, so that text is sized, converted and printed alike.
#ifndef KOVRA_EFI_TEXT_H
#define KOVRA_EFI_TEXT_H

#include <stdint.h>

namespace efi_stub {

// ---- Character classes ------------------------------------------------------------------------

// Class bits of char_class_table.
enum char_class : uint8_t {
	CHAR_UPPER = 0x01,
	CHAR_LOWER = 0x02,
	CHAR_DIGIT = 0x04,
	CHAR_CONTROL = 0x08,
	CHAR_PUNCT = 0x10,
	CHAR_SPACE = 0x20,
	CHAR_HEX_LETTER = 0x40,
	CHAR_HARD_SPACE = 0x80,
};

// The classes of every byte value, read as ISO 8859-1.
struct char_class_map {
	uint8_t entry[256];

	constexpr uint8_t operator[](unsigned char c) const { return entry[c]; }
	constexpr bool has(unsigned char c, char_class bits) const { return (entry[c] & bits) != 0; }
};
extern const char_class_map char_class_table;

inline bool is_white_space(char c)
{
	return char_class_table.has(static_cast<unsigned char>(c), CHAR_SPACE);
}

inline bool is_decimal_digit(char c)
{
	return char_class_table.has(static_cast<unsigned char>(c), CHAR_DIGIT);
}

const char *skip_white_space(const char *text);
char *skip_white_space(char *text);

// 1 when text begins with prefix (exact, case-sensitive), else 0.
int starts_with_prefix(const char *text, const char *prefix);

// ---- Numbers ---------------------------------------------------------------------------------

// base 0 detects "0x" (hexadecimal) and a leading 0 (octal); no sign, no white space, no
// overflow check; *end (when given) receives the first byte not read.
uint64_t str_to_u64(const char *text, const char **end, unsigned base);
// The same with an optional leading '-', the value cut to 32 bits.
int32_t str_to_long(const char *text, const char **end, unsigned base);

// ---- UTF-16 and UTF-8 ------------------------------------------------------------------------

constexpr char32_t REPLACEMENT_CHARACTER = 0xfffd;

constexpr bool is_high_surrogate(char32_t u) { return u >= 0xd800 && u <= 0xdbff; }
constexpr bool is_low_surrogate(char32_t u) { return u >= 0xdc00 && u <= 0xdfff; }
constexpr bool is_surrogate(char32_t u) { return u >= 0xd800 && u <= 0xdfff; }

// One character of UTF-16 text: a unit, or a high surrogate and the low one behind it. A
// surrogate without its partner stands for U+FFFD. next is the unit behind unit, or 0 where the
// caller may not read one.
struct utf16_char {
	char32_t code_point;
	int units;
};

constexpr utf16_char utf16_char_at(char16_t unit, char16_t next)
{
	if (is_high_surrogate(unit) && is_low_surrogate(next))
		return {0x10000 + ((unit - 0xd800u) << 10) + (next - 0xdc00u), 2};
	return {is_surrogate(unit) ? REPLACEMENT_CHARACTER : unit, 1};
}

// The bytes of a code point in UTF-8.
constexpr int utf8_length(char32_t code_point)
{
	return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

// The UTF-8 bytes of one code point; returns their number.
int encode_utf8(char32_t code_point, char *bytes);
// The UTF-16 units of one code point (a pair above U+FFFF); returns their number.
int encode_utf16(char32_t code_point, char16_t *units);
// Decodes one UTF-8 sequence at text into *value; returns the bytes it takes, or 0 when the
// bytes there are not a valid, shortest-form sequence of 2 to 4 bytes outside the surrogates.
int decode_utf8(const unsigned char *text, char32_t *value);

struct utf16_measure {
	int bytes;
	int units;
};

// How much of s fits into precision bytes of UTF-8 (unlimited when negative), whole characters
// only. No unit is read that will not be printed, except the terminator or the unit behind a high
// surrogate when there is room for a pair.
utf16_measure measure_utf16(const char16_t *s, int precision);

} // namespace efi_stub

#endif
