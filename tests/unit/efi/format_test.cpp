// The stub's formatter: conversions, flags, the storing rule, UTF-16 as UTF-8, the division-free
// decimals and the stop at an unsupported conversion.
#include "format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "stub-fixture.h"

namespace {

// The text as stored up to its terminator, and the count the formatter returned, which check()
// compares with the expected text's length.
struct Formatted {
	std::string text;
	int count;
};

// Formats into a 256-byte buffer that must end up terminated.
template <typename... A> Formatted fmt(const char *format, A... args)
{
	char buf[256];
	// Filling with a byte that is not zero makes a missing terminator show up: strnlen() then
	// returns the full 256 and the EXPECT_LT fails.
	std::memset(buf, 0x7f, sizeof buf);
	int count = efi_stub::snprintf(buf, sizeof buf, format, args...);
	// strnlen() is bounded by the buffer, so an unterminated result is never read past its end.
	size_t len = strnlen(buf, sizeof buf);
	EXPECT_LT(len, sizeof buf) << format << ": no terminator";
	return {std::string(buf, len), count};
}

// got is formatted while the case list is built, so every call has already run before check()
// compares anything.
struct Case {
	const char *what;
	Formatted got;
	std::string want;
};

// Each expected text is far shorter than 256 bytes, so nothing is cut and the returned count must
// equal the expected length exactly.
void check(const std::vector<Case> &cases)
{
	for (const Case &c : cases) {
		EXPECT_EQ(c.got.text, c.want) << c.what;
		EXPECT_EQ(c.got.count, static_cast<int>(c.want.size())) << c.what;
	}
}

TEST(Format, IntegersWithFlagsWidthAndPrecision)
{
	// Example: "%08.3d" of 7 gives "007" from the precision, drops the zero flag because a
	// precision is given, and pads to eight with five spaces. "%hhd" of 200 wraps to 200 - 256 =
	// -56.
	check({
		{"%5d of -42", fmt("%5d", -42), "  -42"},
		{"%05d of -42", fmt("%05d", -42), "-0042"},
		{"%-5d of 7", fmt("%-5d", 7), "7    "},
		{"%-05d of 7: left clears zero", fmt("%-05d", 7), "7    "},
		{"%+d of 5", fmt("%+d", 5), "+5"},
		{"% d of 5", fmt("% d", 5), " 5"},
		{"%+ d of 5", fmt("%+ d", 5), "+5"},
		{"%+u of 5: no sign for u", fmt("%+u", 5u), "5"},
		{"%i of -1", fmt("%i", -1), "-1"},
		{"%u of -1", fmt("%u", -1), "4294967295"},
		{"%.0d of 0", fmt("%.0d", 0), ""},
		{"%.0x of 0", fmt("%.0x", 0u), ""},
		{"%5.0d of 0", fmt("%5.0d", 0), "     "},
		{"%d of 0", fmt("%d", 0), "0"},
		{"%.3d of 7", fmt("%.3d", 7), "007"},
		{"%.d of 7: '.' alone is precision 0", fmt("%.d", 7), "7"},
		{"%08.3d of 7: precision clears zero", fmt("%08.3d", 7), "     007"},
		{"%#d of 7: no alternate form", fmt("%#d", 7), "7"},
		{"%x of 0xabc", fmt("%x", 0xabcu), "abc"},
		{"%X of 0xabc", fmt("%X", 0xabcu), "ABC"},
		{"%#x of 255", fmt("%#x", 255u), "0xff"},
		{"%#X of 255", fmt("%#X", 255u), "0XFF"},
		{"%#08x of 255", fmt("%#08x", 255u), "0x0000ff"},
		{"%#x of 0", fmt("%#x", 0u), "0x0"},
		{"%#.0x of 0", fmt("%#.0x", 0u), ""},
		{"%#6x of 1", fmt("%#6x", 1u), "   0x1"},
		{"%o of 8", fmt("%o", 8u), "10"},
		{"%#o of 8", fmt("%#o", 8u), "010"},
		{"%#.5o of 8", fmt("%#.5o", 8u), "00010"},
		{"%#o of 0", fmt("%#o", 0u), "0"},
		{"%p of 4660", fmt("%p", reinterpret_cast<void *>(4660)), "00001234"},
		{"%#p of 4660", fmt("%#p", reinterpret_cast<void *>(4660)), "0x00001234"},
		{"%lp of 4660", fmt("%lp", reinterpret_cast<void *>(4660)), "00001234"},
		{"%010p: zero-pad with the default precision", fmt("%010p", reinterpret_cast<void *>(4660)),
		 "0000001234"},
		{"%.2p", fmt("%.2p", reinterpret_cast<void *>(4660)), "1234"},
		{"%lx of 0x80000003", fmt("%lx", 0x80000003ul), "80000003"},
		{"%ld of -5", fmt("%ld", -5l), "-5"},
		{"%hhd of 200", fmt("%hhd", 200), "-56"},
		{"%hhu of 0x1ff", fmt("%hhu", 0x1ff), "255"},
		{"%hd of 0x18000", fmt("%hd", 0x18000), "-32768"},
		{"%hu of 65536 + 4464", fmt("%hu", 65536 + 4464), "4464"},
		{"%llu of 2^64 - 1", fmt("%llu", ~0ull), "18446744073709551615"},
		{"%lld of -2^63", fmt("%lld", LLONG_MIN), "-9223372036854775808"},
		{"%llo of 2^64 - 1", fmt("%llo", ~0ull), "1777777777777777777777"},
		{"%llX of 2^64 - 1", fmt("%llX", ~0ull), "FFFFFFFFFFFFFFFF"},
		{"%d %lld %d: 64-bit argument between 32-bit ones", fmt("%d %lld %d", 1, -2ll, 3),
		 "1 -2 3"},
		{"%*d with -4 of 7", fmt("%*d", -4, 7), "7   "},
		{"%*d with 4 of 7", fmt("%*d", 4, 7), "   7"},
		{"%.*d with -1 of 42: no precision", fmt("%.*d", -1, 42), "42"},
		{"%05.*d with -1 of 42: zero-pad stays", fmt("%05.*d", -1, 42), "00042"},
		{"%*.*d", fmt("%*.*d", 6, 3, 5), "   005"},
		{"%%", fmt("100%%"), "100%"},
	});
}

TEST(Format, CharactersAndStrings)
{
	// A null %s prints "(null)" whole or not at all: a precision of 5 gives nothing, and 6 gives
	// all of it.
	check({
		{"%c", fmt("%c", 'A'), "A"},
		{"%3c", fmt("%3c", 'A'), "  A"},
		{"%-3c", fmt("%-3c|", 'A'), "A  |"},
		{"%s", fmt("%s", "abc"), "abc"},
		{"%.2s", fmt("%.2s", "abc"), "ab"},
		{"%05s pads with spaces", fmt("%05s", "ab"), "   ab"},
		{"%-4s|", fmt("%-4s|", "ab"), "ab  |"},
		{"%+s: no sign", fmt("%+s", "ab"), "ab"},
		{"%s of null", fmt("%s", static_cast<char *>(nullptr)), "(null)"},
		{"%.5s of null", fmt("%.5s", static_cast<char *>(nullptr)), ""},
		{"%.6s of null", fmt("%.6s", static_cast<char *>(nullptr)), "(null)"},
		{"%ls of null", fmt("%ls", static_cast<char16_t *>(nullptr)), "(null)"},
		{"%.*s with -1", fmt("%.*s", -1, "abc"), "abc"},
	});
}

TEST(Format, ZeroCharacterIsOneByte)
{
	char buf[8];
	// Filling with 'x' shows which bytes the call wrote.
	std::memset(buf, 'x', sizeof buf);
	EXPECT_EQ(efi_stub::snprintf(buf, sizeof buf, "a%cb", 0), 3);
	// The length of 4 also compares the bytes after the embedded zero: 'a', the zero from %c, 'b'
	// and then the terminator.
	EXPECT_EQ(std::string(buf, 4), std::string("a\0b\0", 4));
}

TEST(Format, Utf16AsUtf8)
{
	// Precision counts UTF-8 bytes. For "%.4ls" of e-acute and euro, e-acute takes 2 bytes and the
	// euro needs 3 more, 5 > 4, so output stops after e-acute. Unpaired surrogates become U+FFFD,
	// which is EF BF BD.
	check({
		{"%ls e-acute, euro", fmt("%ls", u"\u00e9\u20ac"), "\xc3\xa9\xe2\x82\xac"},
		{"%.4ls: the euro needs three more", fmt("%.4ls", u"\u00e9\u20ac"), "\xc3\xa9"},
		{"%.5ls", fmt("%.5ls", u"\u00e9\u20ac"), "\xc3\xa9\xe2\x82\xac"},
		{"%ls ASCII", fmt("%ls", u"abc"), "abc"},
		{"%.2ls", fmt("%.2ls", u"abc"), "ab"},
		{"%ls surrogate pair", fmt("%ls", u"\U0001F600"), "\xf0\x9f\x98\x80"},
		{"%.3ls of a pair: stops", fmt("%.3ls", u"\U0001F600"), ""},
		{"%.4ls of a pair", fmt("%.4ls", u"\U0001F600"), "\xf0\x9f\x98\x80"},
		{"%ls lone low surrogate", fmt("%ls", u"a\xdc00" "b"), "a\xef\xbf\xbd" "b"},
		{"%ls high surrogate before the end", fmt("%ls", u"a\xd800"), "a\xef\xbf\xbd"},
		{"%ls high surrogate before a letter", fmt("%ls", u"\xd800z"), "\xef\xbf\xbdz"},
		{"%6ls", fmt("%6ls|", u"\u00e9"), "    \xc3\xa9|"},
		{"%-6ls", fmt("%-6ls|", u"\u00e9"), "\xc3\xa9    |"},
		{"%lc euro", fmt("%lc", 0x20ac), "\xe2\x82\xac"},
		{"%.1lc: precision ignored", fmt("%.1lc", 0x20ac), "\xe2\x82\xac"},
		{"%lc of 0: nothing", fmt("%lc", 0), ""},
		{"%lc lone high surrogate", fmt("%lc", 0xd800), "\xef\xbf\xbd"},
		{"%lc of 0x10041: low 16 bits", fmt("%lc", 0x10041), "A"},
		{"%lc of 0x7ff", fmt("%lc", 0x7ff), "\xdf\xbf"},
		{"%lc of 0x800", fmt("%lc", 0x800), "\xe0\xa0\x80"},
	});
}

TEST(Format, StopsAtAnUnsupportedConversion)
{
	// Output stops just before the unsupported conversion, and the count is only what came before
	// it, for example 2 for "ab".
	check({
		{"%f", fmt("ab%fcd", 1.0), "ab"},
		{"%z", fmt("ab%zucd", 1u), "ab"},
		{"%L", fmt("ab%Lcd", 1), "ab"},
		{"%hld: l after h is no conversion", fmt("%d%hld", 4, 5), "4"},
		{"%5%", fmt("ab%5%cd"), "ab"},
		{"trailing %", fmt("ab%"), "ab"},
		{"% after flags", fmt("ab%-"), "ab"},
		{"% after a qualifier", fmt("ab%ll"), "ab"},
		{"%lll", fmt("ab%llld", 1ll), "ab"},
	});
}

TEST(Format, StoringRule)
{
	char buf[8];
	std::memset(buf, 'x', sizeof buf);
	// A size of 0 stores nothing, yet the count of 3 is still returned.
	EXPECT_EQ(efi_stub::snprintf(buf, 0, "abc"), 3);
	EXPECT_EQ(buf[0], 'x') << "size 0 stores nothing";
	// A size of 1 stores only the terminator.
	EXPECT_EQ(efi_stub::snprintf(buf, 1, "abc"), 3);
	EXPECT_EQ(buf[0], '\0');
	EXPECT_EQ(buf[1], 'x');
	// Four characters fit before the terminator, while the count is the full 8.
	EXPECT_EQ(efi_stub::snprintf(buf, 5, "abcdefgh"), 8);
	EXPECT_STREQ(buf, "abcd");
	// "%5d" of 1 is four spaces and "1", so the whole output is 2 + 5 + 2 = 9 bytes, and only "ab"
	// plus two spaces fit.
	EXPECT_EQ(efi_stub::snprintf(buf, 5, "ab%5dcd", 1), 9) << "the count covers the whole output";
	EXPECT_STREQ(buf, "ab  ");
}

TEST(Format, MultiByteCharactersAreNeverCut)
{
	char buf[8];
	std::memset(buf, 'x', sizeof buf);
	// With size 3, e-acute's 2 bytes fit beside the terminator. The euro's 3 bytes would not, so
	// it is left out entirely.
	EXPECT_EQ(efi_stub::snprintf(buf, 3, "%ls", u"\u00e9\u20ac"), 5);
	EXPECT_EQ(std::vector<uint8_t>(buf, buf + 3), (std::vector<uint8_t>{0xc3, 0xa9, 0}));
	std::memset(buf, 'x', sizeof buf);
	// With size 2, e-acute's two bytes and a terminator need 3, so no part of it is stored.
	EXPECT_EQ(efi_stub::snprintf(buf, 2, "%ls", u"\u00e9\u20ac"), 5);
	EXPECT_EQ(std::vector<uint8_t>(buf, buf + 2), (std::vector<uint8_t>{0, 0}));
	std::memset(buf, 'x', sizeof buf);
	// The four-byte pair would need buf[1..4] plus a terminator, but only three bytes remain after
	// "a".
	EXPECT_EQ(efi_stub::snprintf(buf, 4, "a%ls", u"\U0001F600"), 5);
	EXPECT_STREQ(buf, "a");
}

TEST(Format, DecimalDigitsMatchAnIndependentConversion)
{
	// Every power of ten and its neighbours, every power of two and its neighbours: the group
	// boundaries and the carries between the four-digit groups.
	std::vector<unsigned long long> values;
	// The powers run from 1 to 10^19, each with its neighbours.
	for (unsigned long long p = 1;; p *= 10) {
		values.insert(values.end(), {p - 1, p, p + 1});
		// The test comes before the next multiply, so p never wraps past 2^64 - 1.
		if (p > ~0ull / 10)
			break;
	}
	// From 2^0, where p - 1 is 0, to 2^63, where p + 1 still fits.
	for (int bit = 0; bit < 64; ++bit) {
		unsigned long long p = 1ull << bit;
		values.insert(values.end(), {p - 1, p, p + 1});
	}
	values.insert(values.end(), {~0ull, ~0ull - 1, 0x0123456789abcdefull, 0xfedcba9876543210ull,
				     9999ull * 65536, 0xffff0000ffff0000ull, 0x0000ffff0000ffffull});
	for (unsigned long long v : values) {
		EXPECT_EQ(fmt("%llu", v).text, std::to_string(v)) << std::hex << v;
		// Values at or above 2^63 turn negative here, so the signed path gets the same carries,
		// including -2^63.
		EXPECT_EQ(fmt("%lld", static_cast<long long>(v)).text,
			  std::to_string(static_cast<long long>(v)))
			<< std::hex << v;
	}
}

TEST(Format, FourDigitHelpers)
{
	char digits[5] = {};
	// The four digits are written backwards from the end pointer, zero-padded, and the start is
	// returned: 907 becomes "0907".
	EXPECT_EQ(efi_stub::write_four_digits(digits + 4, 907), digits);
	EXPECT_STREQ(digits, "0907");
	// The low four digits are stored and the rest is returned: 1128799999 gives "9999" and 112879.
	EXPECT_EQ(efi_stub::split_four_digits(digits + 4, 1128799999u), 112879u);
	EXPECT_STREQ(digits, "9999");
	for (uint32_t n : {0u, 9999u, 10000u, 123456789u, 1125899906u}) {
		EXPECT_EQ(efi_stub::split_four_digits(digits + 4, n), n / 10000) << n;
		// The expected text is n % 10000, padded to four with leading zeros: 10000 gives "0000"
		// with 1 returned.
		EXPECT_EQ(std::string(digits), std::string(4 - std::to_string(n % 10000).size(), '0') +
							  std::to_string(n % 10000))
			<< n;
	}
}

// Widths and precisions from the format or from arguments that no buffer could hold: the
// count saturates instead of wrapping, and the formatter does not spend 2^31 steps on padding.
TEST(Format, HugeWidthsAreSafe)
{
	char buf[16];
	// Width INT_MAX with the single digit is exactly INT_MAX bytes, and only 15 spaces fit in the
	// buffer.
	EXPECT_EQ(efi_stub::snprintf(buf, sizeof buf, "%2147483647d", 7), INT_MAX);
	EXPECT_STREQ(buf, "               ");
	// Digits beyond INT_MAX saturate rather than wrap to a small or negative width.
	EXPECT_EQ(efi_stub::snprintf(buf, sizeof buf, "%4294967297d", 7), INT_MAX);
	// Negating INT_MIN cannot be done in an int, yet the count still saturates and the width still
	// left-justifies.
	EXPECT_EQ(efi_stub::snprintf(buf, sizeof buf, "%*d", INT_MIN, 7), INT_MAX);
	EXPECT_EQ(buf[0], '7') << "a width of INT_MIN left-justifies";
	EXPECT_EQ(efi_stub::snprintf(buf, sizeof buf, "%.2147483647d", 7), INT_MAX);
	// Precision INT_MAX pads with zeros, and 15 of them fit.
	EXPECT_STREQ(buf, "000000000000000");
	// The second conversion would push the total to INT_MAX + 1, so the count stays at INT_MAX.
	EXPECT_EQ(efi_stub::snprintf(buf, sizeof buf, "%2147483647d%d", 7, 8), INT_MAX);
	// The "0x" prefix takes two positions from a width of 0: the padding before and after
	// the digits is none, not a difference that overflows into spaces.
	EXPECT_EQ(efi_stub::snprintf(buf, sizeof buf, "%#.*x", INT_MAX, 1u), INT_MAX);
	// The prefix plus INT_MAX digits is more than INT_MAX bytes, so the count saturates.
	EXPECT_STREQ(buf, "0x0000000000000");
	// The '|' after the padding still leaves the count at INT_MAX.
	EXPECT_EQ(efi_stub::snprintf(buf, sizeof buf, "%-#.*X|", INT_MAX, 1u), INT_MAX);
	EXPECT_STREQ(buf, "0X0000000000000");
}

// UTF-16 text that ends where the memory ends: a precision bounds what is read.
TEST(Format, PrecisionBoundsTheUtf16Read)
{
	using efi_test::GuardedUnits;
	GuardedUnits ab(u"ab");
	// "ab" uses up the two-byte precision, so no third unit is read.
	EXPECT_EQ(fmt("%.2ls", ab.get()).text, "ab");
	GuardedUnits e_acute(u"\u00e9");
	// e-acute's two bytes fill the precision, so the unit after it is not read.
	EXPECT_EQ(fmt("%.2ls", e_acute.get()).text, "\xc3\xa9");
	// A high surrogate as the last unit: with room for three bytes or less its partner is not
	// read (it could not be printed).
	GuardedUnits high(u"a\xd83d");
	// After "a" only 3 bytes of the precision remain, and a pair needs 4, so the unit after the
	// high surrogate is not read.
	EXPECT_EQ(fmt("%.4ls", high.get()).text, "a");
	EXPECT_EQ(fmt("%.3ls", high.get()).text, "a");
}

} // namespace
