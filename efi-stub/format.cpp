// The stub's formatter. It never divides: decimal digits come from four-digit groups whose
// quotients are reciprocal multiplications, octal and hexadecimal digits from shifts.
#include "format.h"

#include <string.h>

#include "text.h"

namespace efi_stub {

namespace {

constexpr int int_max = 0x7fffffff;

// Sums of non-negative counts stop at int_max instead of wrapping.
constexpr int saturating_add(int a, int b)
{
	return b > int_max - a ? int_max : a + b;
}

// The caller's buffer and the count of every byte the output would hold without a limit.
class output_buffer {
public:
	output_buffer(char *buf, size_t size) : buf_(buf), size_(size) {}

	void put(char c)
	{
		if (storable())
			buf_[count_] = c;
		count_ = saturating_add(count_, 1);
	}

	void put_bytes(const char *bytes, int n)
	{
		for (int i = 0; i < n; ++i)
			put(bytes[i]);
	}

	// n copies of c; past the end of the buffer only the count grows, so a huge width costs
	// nothing.
	void put_repeated(char c, int n)
	{
		for (; n > 0 && storable(); --n)
			put(c);
		if (n > 0)
			count_ = saturating_add(count_, n);
	}

	// A character of 2 to 4 bytes is stored whole or not at all: the terminator that ends the
	// formatting never cuts into it.
	void put_character(const char *bytes, int len)
	{
		if (storable())
			buf_[count_] = '\0';
		if (static_cast<size_t>(count_) + len < size_)
			memcpy(buf_ + count_, bytes, len);
		count_ = saturating_add(count_, len);
	}

	int finish()
	{
		if (size_ > 0) {
			size_t end = static_cast<size_t>(count_);
			buf_[end < size_ - 1 ? end : size_ - 1] = '\0';
		}
		return count_;
	}

private:
	bool storable() const { return count_ < int_max && static_cast<size_t>(count_) < size_; }

	char *buf_;
	size_t size_;
	int count_ = 0;
};

enum class length_qualifier { none, h, hh, l, ll };

struct conversion_spec {
	bool left = false;
	bool zero = false;
	bool plus = false;
	bool space = false;
	bool alternate = false;
	int width = 0;
	int precision = -1; // absent
	length_qualifier qualifier = length_qualifier::none;
};

constexpr char digit_table[] = "0123456789ABCDEF";
constexpr char lower_case_bit = 0x20;

// Pads to the width with spaces around bytes that are already produced. The width may have
// gone below 0 by the positions of a sign and a "0x" prefix, and len may be as large as INT_MAX:
// compared first, never subtracted into an overflow.
void put_padding(output_buffer &out, const conversion_spec &conv, int len, bool before)
{
	if (conv.width > len && conv.left != before)
		out.put_repeated(' ', conv.width - len);
}

void put_text(output_buffer &out, const conversion_spec &conv, const char *text, int len)
{
	put_padding(out, conv, len, true);
	out.put_bytes(text, len);
	put_padding(out, conv, len, false);
}

// ---- UTF-16 strings as UTF-8 -----------------------------------------------------------------

void put_utf16(output_buffer &out, const conversion_spec &conv, const char16_t *s, int precision)
{
	utf16_measure m = measure_utf16(s, precision);
	put_padding(out, conv, m.bytes, true);
	for (int i = 0; i < m.units;) {
		const utf16_char c = utf16_char_at(s[i], i + 1 < m.units ? s[i + 1] : 0);
		i += c.units;
		char bytes[4];
		int len = encode_utf8(c.code_point, bytes);
		if (len == 1)
			out.put(bytes[0]);
		else
			out.put_character(bytes, len);
	}
	put_padding(out, conv, m.bytes, false);
}

// ---- Integers --------------------------------------------------------------------------------

// The decimal digits of a non-zero v, ending at end, without leading zeros. The value is cut
// into 16-bit pieces whose weights 2^16, 2^32 and 2^48 are written as groups of four decimal
// digits, so every group sum fits 32 bits.
char *decimal_digits(char *end, uint64_t v)
{
	uint32_t a0 = v & 0xffff;
	uint32_t a1 = (v >> 16) & 0xffff;
	uint32_t a2 = (v >> 32) & 0xffff;
	uint32_t a3 = v >> 48;
	uint32_t carry = split_four_digits(end, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
	carry = split_four_digits(end - 4, 6 * a1 + 9496 * a2 + 7671 * a3 + carry);
	carry = split_four_digits(end - 8, 42 * a2 + 4749 * a3 + carry);
	carry = split_four_digits(end - 12, 281 * a3 + carry);
	char *first = write_four_digits(end - 16, carry);
	while (*first == '0')
		++first;
	return first;
}

void put_integer(output_buffer &out, conversion_spec conv, uint64_t magnitude, char sign,
		 unsigned base, bool lower_case)
{
	char area[24]; // the 22 octal digits of a 64-bit value, 20 decimal ones
	char *const end = area + sizeof area;
	char *digits = end;
	if (magnitude != 0) {
		if (base == 10) {
			digits = decimal_digits(end, magnitude);
		} else {
			unsigned shift = base == 8 ? 3 : 4;
			for (; magnitude != 0; magnitude >>= shift) {
				char d = digit_table[magnitude & (base - 1)];
				*--digits = lower_case ? d | lower_case_bit : d;
			}
		}
	}
	int ndigits = static_cast<int>(end - digits);

	if (sign)
		--conv.width;
	int len = conv.precision < 0 ? 1 : conv.precision;
	if (ndigits > len)
		len = ndigits;
	char prefix = 0; // the letter behind '0' of "0x" / "0X"
	if (conv.alternate) {
		if (base == 8 && len == ndigits) {
			++len;
		} else if (base == 16 && len > 0) {
			prefix = lower_case ? 'x' : 'X';
			conv.width -= 2;
		}
	}
	if (conv.zero && conv.width > len)
		len = conv.width;

	put_padding(out, conv, len, true);
	if (sign)
		out.put(sign);
	if (prefix) {
		out.put('0');
		out.put(prefix);
	}
	out.put_repeated('0', len - ndigits);
	out.put_bytes(digits, ndigits);
	put_padding(out, conv, len, false);
}

int64_t signed_argument(length_qualifier q, va_list *args)
{
	switch (q) {
	case length_qualifier::ll:
		return va_arg(*args, long long);
	case length_qualifier::h:
		return static_cast<int16_t>(va_arg(*args, int));
	case length_qualifier::hh:
		return static_cast<int8_t>(va_arg(*args, int));
	default:
		return va_arg(*args, int);
	}
}

uint64_t unsigned_argument(length_qualifier q, va_list *args)
{
	switch (q) {
	case length_qualifier::ll:
		return va_arg(*args, unsigned long long);
	case length_qualifier::h:
		return static_cast<uint16_t>(va_arg(*args, unsigned));
	case length_qualifier::hh:
		return static_cast<uint8_t>(va_arg(*args, unsigned));
	default:
		return va_arg(*args, unsigned);
	}
}

// One conversion; false for a character that is not one, which ends the formatting.
bool convert(output_buffer &out, char conversion, conversion_spec conv, va_list *args)
{
	const bool wide = conv.qualifier == length_qualifier::l;
	switch (conversion) {
	case 'c': {
		int value = va_arg(*args, int);
		if (wide) {
			const char16_t unit[2] = {static_cast<char16_t>(value), 0};
			put_utf16(out, conv, unit, -1);
		} else {
			char byte = static_cast<char>(value);
			put_text(out, conv, &byte, 1);
		}
		return true;
	}
	case 's': {
		const void *pointer = va_arg(*args, const void *);
		if (!pointer) {
			static constexpr char null_text[] = "(null)";
			int len = conv.precision < 0 || conv.precision >= 6 ? 6 : 0;
			put_text(out, conv, null_text, len);
		} else if (wide) {
			put_utf16(out, conv, static_cast<const char16_t *>(pointer), conv.precision);
		} else {
			const char *text = static_cast<const char *>(pointer);
			size_t limit = conv.precision < 0 ? static_cast<size_t>(-1) : conv.precision;
			put_text(out, conv, text, static_cast<int>(strnlen(text, limit)));
		}
		return true;
	}
	case 'd':
	case 'i': {
		int64_t value = signed_argument(conv.qualifier, args);
		uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
		char sign = value < 0 ? '-' : conv.plus ? '+' : conv.space ? ' ' : 0;
		conv.alternate = false;
		put_integer(out, conv, magnitude, sign, 10, false);
		return true;
	}
	case 'u':
		conv.alternate = false;
		put_integer(out, conv, unsigned_argument(conv.qualifier, args), 0, 10, false);
		return true;
	case 'o':
		put_integer(out, conv, unsigned_argument(conv.qualifier, args), 0, 8, false);
		return true;
	case 'x':
	case 'X':
		put_integer(out, conv, unsigned_argument(conv.qualifier, args), 0, 16,
			    conversion == 'x');
		return true;
	case 'p': {
		uint32_t value = reinterpret_cast<uintptr_t>(va_arg(*args, void *));
		if (conv.precision < 0)
			conv.precision = 8; // after the flags: zero-pad still applies
		put_integer(out, conv, value, 0, 16, true);
		return true;
	}
	default:
		return false;
	}
}

// Reads the flags, width, precision and length qualifier behind a '%'.
conversion_spec read_spec(const char **cursor, va_list *args)
{
	conversion_spec conv;
	const char *p = *cursor;
	for (;; ++p) {
		if (*p == '-')
			conv.left = true;
		else if (*p == '0')
			conv.zero = true;
		else if (*p == '+')
			conv.plus = true;
		else if (*p == ' ')
			conv.space = true;
		else if (*p == '#')
			conv.alternate = true;
		else
			break;
	}

	conv.width = fmt_read_int(&p, args);
	if (conv.width < 0) {
		conv.left = true;
		conv.width = conv.width < -int_max ? int_max : -conv.width;
	}
	if (conv.left)
		conv.zero = false;

	if (*p == '.') {
		++p;
		conv.precision = fmt_read_int(&p, args);
		if (conv.precision >= 0)
			conv.zero = false;
		else
			conv.precision = -1;
	}

	if (*p == 'h' || *p == 'l') {
		bool twice = p[1] == p[0];
		if (*p == 'h')
			conv.qualifier = twice ? length_qualifier::hh : length_qualifier::h;
		else
			conv.qualifier = twice ? length_qualifier::ll : length_qualifier::l;
		p += twice ? 2 : 1;
	}
	*cursor = p;
	return conv;
}

} // namespace

int fmt_read_int(const char **cursor, va_list *args)
{
	const char *p = *cursor;
	if (*p == '*') {
		*cursor = p + 1;
		return va_arg(*args, int);
	}
	int value = 0;
	for (; *p >= '0' && *p <= '9'; ++p) {
		int digit = *p - '0';
		// Saturates at int_max (214748364 * 10 + 7) rather than wrapping to a negative width.
		if (value > 214748364 || (value == 214748364 && digit > 7))
			value = int_max;
		else
			value = value * 10 + digit;
	}
	*cursor = p;
	return value;
}

uint32_t split_four_digits(char *end, uint32_t n)
{
	// (n * ceil(2^43 / 10000)) >> 43 is n / 10000 for every n below 1.1288e9.
	uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(n) * 879609303u) >> 43);
	write_four_digits(end, n - 10000 * q);
	return q;
}

char *write_four_digits(char *end, uint32_t v)
{
	for (int i = 0; i < 3; ++i) {
		uint32_t q = (v * 3277) >> 15; // v / 10 for every v below 10000
		*--end = static_cast<char>('0' + (v - 10 * q));
		v = q;
	}
	*--end = static_cast<char>('0' + v);
	return end;
}

int vsnprintf(char *buf, size_t size, const char *format, va_list args)
{
	va_list ap;
	va_copy(ap, args);
	output_buffer out(buf, size);
	const char *p = format;
	while (*p) {
		if (*p != '%') {
			out.put(*p++);
			continue;
		}
		if (p[1] == '%') {
			out.put('%');
			p += 2;
			continue;
		}
		++p;
		conversion_spec conv = read_spec(&p, &ap);
		if (!convert(out, *p, conv, &ap))
			break;
		++p;
	}
	va_end(ap);
	return out.finish();
}

int snprintf(char *buf, size_t size, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	int count = vsnprintf(buf, size, format, args);
	va_end(args);
	return count;
}

} // namespace efi_stub
