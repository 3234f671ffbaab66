// Text helpers: character classes, number readers, UTF-8 and UTF-16.
#include "text.h"

#include <string.h>

namespace efi_stub {

namespace {

// One run of byte values, first through last inclusive, that all share the class bits in classes.
struct char_class_range {
	uint8_t first;
	uint8_t last;
	uint8_t classes;
};

// The runs go up in order and together cover 0x00 to 0xff once each, so every table entry is
// written exactly once. Bytes 0x80 to 0x9f get no class, so every class test is false for them.
// 0xa0 counts as a space like 0x20, and 0xd7 and 0xf7 are punctuation between letter runs.
constexpr char_class_range CHAR_CLASS_RANGES[] = {
	{0x00, 0x08, CHAR_CONTROL},
	{0x09, 0x0d, CHAR_CONTROL | CHAR_SPACE},
	{0x0e, 0x1f, CHAR_CONTROL},
	{0x20, 0x20, CHAR_SPACE | CHAR_HARD_SPACE},
	{0x21, 0x2f, CHAR_PUNCT},
	{0x30, 0x39, CHAR_DIGIT},
	{0x3a, 0x40, CHAR_PUNCT},
	{0x41, 0x46, CHAR_UPPER | CHAR_HEX_LETTER},
	{0x47, 0x5a, CHAR_UPPER},
	{0x5b, 0x60, CHAR_PUNCT},
	{0x61, 0x66, CHAR_LOWER | CHAR_HEX_LETTER},
	{0x67, 0x7a, CHAR_LOWER},
	{0x7b, 0x7e, CHAR_PUNCT},
	{0x7f, 0x7f, CHAR_CONTROL},
	{0x80, 0x9f, 0},
	{0xa0, 0xa0, CHAR_SPACE | CHAR_HARD_SPACE},
	{0xa1, 0xbf, CHAR_PUNCT},
	{0xc0, 0xd6, CHAR_UPPER},
	{0xd7, 0xd7, CHAR_PUNCT},
	{0xd8, 0xde, CHAR_UPPER},
	{0xdf, 0xf6, CHAR_LOWER},
	{0xf7, 0xf7, CHAR_PUNCT},
	{0xf8, 0xff, CHAR_LOWER},
};

// The loop variable is unsigned rather than uint8_t because a uint8_t would wrap from 0xff to 0
// and the run ending at 0xff would never finish.
constexpr char_class_map build_char_class_table()
{
	char_class_map map{};
	for (const char_class_range &range : CHAR_CLASS_RANGES)
		for (unsigned c = range.first; c <= range.last; ++c)
			map.entry[c] = range.classes;
	return map;
}

// This accepts decimal digits and the letters a to f in either case, whatever the base. str_to_u64
// then rejects any digit whose value is not below the base.
bool is_number_digit(unsigned char c)
{
	return char_class_table.has(c, static_cast<char_class>(CHAR_DIGIT | CHAR_HEX_LETTER));
}

// This is valid only for bytes that is_number_digit accepted. OR-ing 0x20 folds upper case to
// lower, so 'C' (0x43) becomes 'c' (0x63) and gives 12.
unsigned digit_value(unsigned char c)
{
	return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// This counts set bits from the top until the first clear one: 0xe2 (1110 0010) gives 3, 0x41
// gives 0, and 0xff gives 8.
int leading_ones(unsigned char byte)
{
	int n = 0;
	for (; n < 8 && (byte & (0x80 >> n)); ++n) {
	}
	return n;
}

} // namespace

constexpr char_class_map char_class_table = build_char_class_table();

// NUL has no CHAR_SPACE bit, so an all-blank string stops at its terminator.
const char *skip_white_space(const char *text)
{
	while (is_white_space(*text))
		++text;
	return text;
}

char *skip_white_space(char *text)
{
	return const_cast<char *>(skip_white_space(static_cast<const char *>(text)));
}

// With base 0, "0x1f" gives 31 and "017" gives 15. "0xg" does not take the prefix; it is read as
// octal "0", with *end left at 'x'. An explicit base 16 skips "0x" even when no digit follows.
uint64_t str_to_u64(const char *text, const char **end, unsigned base)
{
	auto *p = reinterpret_cast<const unsigned char *>(text);
	const bool hex_prefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
	if (base == 0) {
		if (hex_prefix && is_number_digit(p[2])) {
			base = 16;
			p += 2;
		} else {
			base = p[0] == '0' ? 8 : 10;
		}
	} else if (base == 16 && hex_prefix) {
		p += 2;
	}

	uint64_t value = 0;
	// This stops at the first byte that is not a digit or has a value of at least base, such as
	// '8' in octal. Overflow wraps modulo 2^64.
	for (; is_number_digit(*p) && digit_value(*p) < base; ++p)
		value = value * base + digit_value(*p);
	if (end)
		*end = reinterpret_cast<const char *>(p);
	return value;
}

int32_t str_to_long(const char *text, const char **end, unsigned base)
{
	// Negating in unsigned arithmetic wraps instead of overflowing: "-5" gives 0u - 5 =
	// 0xfffffffb, which is -5. Prefix detection still applies after the sign, so "-0x10" gives
	// -16.
	if (*text == '-')
		return static_cast<int32_t>(0u - static_cast<uint32_t>(str_to_u64(text + 1, end, base)));
	return static_cast<int32_t>(static_cast<uint32_t>(str_to_u64(text, end, base)));
}

// An empty prefix compares zero bytes and always yields 1.
int starts_with_prefix(const char *text, const char *prefix)
{
	return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Continuation bytes are filled from the back, 6 bits each, and the lead byte takes the rest. For
// U+00E9 this gives 0xa9 and then 0xc3. bytes must hold 4 bytes.
int encode_utf8(char32_t code_point, char *bytes)
{
	if (code_point < 0x80) {
		bytes[0] = static_cast<char>(code_point);
		return 1;
	}
	int len = utf8_length(code_point);
	constexpr unsigned char LEAD_BYTES[] = {0, 0, 0xc0, 0xe0, 0xf0};
	for (int i = len - 1; i > 0; --i) {
		bytes[i] = static_cast<char>(0x80 | (code_point & 0x3f));
		code_point >>= 6;
	}
	bytes[0] = static_cast<char>(LEAD_BYTES[len] | code_point);
	return len;
}

// For U+1F600, 0xf600 remains after subtracting 0x10000, which gives the high unit 0xd800 + 0x3d
// and the low unit 0xdc00 + 0x200.
int encode_utf16(char32_t code_point, char16_t *units)
{
	if (code_point < 0x10000) {
		units[0] = static_cast<char16_t>(code_point);
		return 1;
	}
	code_point -= 0x10000;
	units[0] = static_cast<char16_t>(0xd800 + (code_point >> 10));
	units[1] = static_cast<char16_t>(0xdc00 + (code_point & 0x3ff));
	return 2;
}

int decode_utf8(const unsigned char *text, char32_t *value)
{
	// ASCII bytes (n=0) and stray continuation bytes (n=1) both return 0, so callers handle ASCII
	// themselves.
	int n = leading_ones(text[0]);
	if (n < 2 || n > 4)
		return 0;
	// 0x7f >> n keeps only the lead byte's payload bits, for example the low 5 bits when n is 2.
	char32_t v = text[0] & (0x7f >> n);
	for (int i = 1; i < n; ++i) {
		if ((text[i] & 0xc0) != 0x80) // a NUL fails here too: never past the terminator
			return 0;
		v = (v << 6) | (text[i] & 0x3f);
	}
	if (v >= 0x110000 || is_surrogate(v))
		return 0;
	// For example, 0xc0 0x80 decodes to 0, which needs 1 byte rather than 2, so it is rejected.
	if (utf8_length(v) != n)
		return 0; // not the shortest form
	*value = v;
	return n;
}

utf16_measure measure_utf16(const char16_t *s, int precision)
{
	// For example, with precision 5 and "a€", 'a' takes 1 byte and '€' takes 3, so the result is 4
	// bytes and 2 units.
	const unsigned limit = precision < 0 ? static_cast<unsigned>(INT32_MAX) : precision;
	unsigned n = 0;
	int i = 0;
	while (n < limit && s[i] != 0) {
		const bool high = is_high_surrogate(s[i]);
		// A pair needs 4 bytes, so a high surrogate is taken only while more than 3 bytes remain.
		if (high && limit - n <= 3)
			break; // no room for a pair: its second unit is not read
		// A lone surrogate becomes U+FFFD and costs 3 bytes.
		const utf16_char c = utf16_char_at(s[i], high ? s[i + 1] : 0);
		const unsigned need = utf8_length(c.code_point);
		if (need > limit - n)
			break;
		n += need;
		i += c.units;
	}
	return {static_cast<int>(n), i};
}

} // namespace efi_stub
