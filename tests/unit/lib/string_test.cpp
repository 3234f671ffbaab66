// lib's string and memory routines against the host's C library, over every alignment of source
// and destination, short and long lengths, overlaps in both directions and bytes >= 0x80.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "include/string.h"

namespace lib = kovra_lib_test;

namespace {

// Every length up to 100, the lengths around the 32-byte blocks, and long ones.
std::vector<size_t> test_lengths()
{
	std::vector<size_t> lengths;
	for (size_t n = 0; n <= 100; ++n)
		lengths.push_back(n);
	for (size_t n : {127, 128, 129, 255, 256, 257, 1000, 4096, 4099})
		lengths.push_back(n);
	return lengths;
}

constexpr size_t margin = 16;

// n varied bytes, many of them >= 0x80. The allocator starts the data at an 8-byte boundary at
// least, so offsets 0..7 from it are the eight alignments.
std::vector<unsigned char> varied_bytes(size_t n, uint32_t seed)
{
	std::vector<unsigned char> bytes(n);
	for (auto &b : bytes) {
		seed = seed * 1103515245 + 12345;
		b = static_cast<unsigned char>(seed >> 16);
	}
	return bytes;
}

TEST(Memcpy, CopiesEveryAlignmentAndLengthWithoutTouchingTheBytesAround)
{
	for (size_t n : test_lengths()) {
		const auto source = varied_bytes(n + 8, 1);
		const auto before = varied_bytes(n + 2 * margin, 2);
		for (size_t src_align = 0; src_align < 8; ++src_align)
			for (size_t dst_align = 0; dst_align < 8; ++dst_align) {
				auto dest = before, expected = before;
				unsigned char *to = dest.data() + margin / 2 + dst_align;
				const unsigned char *from = source.data() + src_align;
				std::memcpy(expected.data() + margin / 2 + dst_align, from, n);
				ASSERT_EQ(lib::memcpy(to, from, n), to);
				ASSERT_EQ(dest, expected) << "n " << n << " source +" << src_align << " destination +" << dst_align;
			}
	}
}

// Every distance up to 72 bytes either way, for long moves also distances around half the
// length and the length itself.
std::vector<ptrdiff_t> move_distances(size_t n)
{
	std::vector<ptrdiff_t> distances;
	for (ptrdiff_t d = -72; d <= 72; ++d)
		distances.push_back(d);
	const auto length = static_cast<ptrdiff_t>(n);
	for (ptrdiff_t d : {length / 2, length / 2 + 1, length / 2 + 3, length - 1, length})
		distances.insert(distances.end(), {d, -d});
	return distances;
}

TEST(Memmove, MovesOverlappingAreasInBothDirections)
{
	for (size_t n : test_lengths()) {
		const auto distances = move_distances(n);
		const auto reach = static_cast<size_t>(std::max<ptrdiff_t>(72, static_cast<ptrdiff_t>(n)));
		const auto before = varied_bytes(n + 2 * reach + 2 * margin, 3);
		for (size_t src_align = 0; src_align < 8; ++src_align)
			for (ptrdiff_t distance : distances) {
				auto buffer = before, expected = before;
				const size_t from = margin / 2 + reach + src_align;
				const size_t to = from + distance;
				std::memmove(expected.data() + to, expected.data() + from, n);
				ASSERT_EQ(lib::memmove(buffer.data() + to, buffer.data() + from, n), buffer.data() + to);
				ASSERT_EQ(buffer, expected) << "n " << n << " source +" << src_align << " distance " << distance;
			}
	}
}

TEST(Memset, FillsEveryAlignmentAndLengthWithTheLowByteOfTheValue)
{
	for (int value : {0, 0x5a, 0x80, 0xff, 0x1ab, -1, INT_MIN + 0x42})
		for (size_t n : test_lengths())
			for (size_t align = 0; align < 8; ++align) {
				auto dest = varied_bytes(n + 2 * margin, 4), expected = dest;
				unsigned char *to = dest.data() + margin / 2 + align;
				std::memset(expected.data() + margin / 2 + align, value, n);
				ASSERT_EQ(lib::memset(to, value, n), to);
				ASSERT_EQ(dest, expected) << "value " << value << " n " << n << " +" << align;
			}
}

int sign(int value)
{
	return (value > 0) - (value < 0);
}

// Two operands and a length, for the comparisons.
struct Comparison {
	const char *a, *b;
	size_t n;
};

// memcmp compares every byte up to n as unsigned char, NULs included.
constexpr Comparison byte_compares[] = {
	{"", "", 0},
	{"abc", "xyz", 0},
	{"abc", "abc", 3},
	{"abc", "abd", 3},
	{"abd", "abc", 3},
	{"abcx", "abcy", 3},
	{"\x80", "\x7f", 1},
	{"\x7f", "\x80", 1},
	{"\xff", "\x01", 1},
	{"a\0b", "a\0c", 3},
	{"a\0c", "a\0b", 3},
	{"same prefix, then \xe9", "same prefix, then e", 20},
};

TEST(Memcmp, GivesTheSignOfTheFirstDifferingByteAsUnsigned)
{
	for (const auto &c : byte_compares)
		EXPECT_EQ(sign(lib::memcmp(c.a, c.b, c.n)), sign(std::memcmp(c.a, c.b, c.n)))
			<< '"' << c.a << "\" \"" << c.b << "\" " << c.n;
}

TEST(Memchr, FindsTheFirstMatchWithinTheLimit)
{
	static const char text[] = "abca\x80\xff\0z";
	struct Case {
		int c;
		size_t n;
	};
	// c is taken as unsigned char: 0x180 and -128 find 0x80, -1 finds 0xff.
	for (Case c : {Case{'a', 8}, Case{'c', 8}, Case{'c', 2}, Case{'c', 3}, Case{0x80, 8}, Case{0x180, 8},
	               Case{-128, 8}, Case{-1, 8}, Case{0, 8}, Case{'z', 8}, Case{'z', 7}, Case{'q', 8},
	               Case{'a', 0}})
		EXPECT_EQ(lib::memchr(text, c.c, c.n), std::memchr(text, c.c, c.n)) << c.c << " in " << c.n;
}

TEST(Strlen, CountsUpToTheTerminatorAtEveryAlignment)
{
	const auto source = varied_bytes(70, 5);
	for (size_t align = 0; align < 8; ++align)
		for (size_t n = 0; n <= 70; ++n) {
			alignas(8) char text[96];
			for (size_t i = 0; i < n; ++i)
				text[align + i] = static_cast<char>(source[i] | 1);
			text[align + n] = 0;
			text[align + n + 1] = 'x';
			EXPECT_EQ(lib::strlen(text + align), n) << "+" << align;
		}
}

TEST(Strnlen, StopsAtTheTerminatorOrTheLimit)
{
	struct Case {
		const char *s;
		size_t limit;
	};
	for (Case c : {Case{"", 0}, Case{"", 5}, Case{"hello", 0}, Case{"hello", 3}, Case{"hello", 5},
	               Case{"hello", 6}, Case{"hello", 100}, Case{"hello", SIZE_MAX}, Case{"\x80\xff", 8}})
		EXPECT_EQ(lib::strnlen(c.s, c.limit), strnlen(c.s, c.limit)) << '"' << c.s << "\" " << c.limit;
}

// strcmp ignores n; strncmp compares at most n bytes, none after a terminator.
constexpr Comparison string_compares[] = {
	{"", "", 5},
	{"abc", "abc", 5},
	{"abc", "abd", 5},
	{"abc", "ab", 5},
	{"ab", "abc", 5},
	{"", "a", 5},
	{"\x80", "\x7f", 5},
	{"a\xff", "a\x01", 5},
	{"abc", "abd", 2},
	{"abc", "xyz", 0},
	{"ab\0x", "ab\0y", 4},
};

TEST(Strcmp, OrdersAsUnsignedCharUpToTheFirstDifferenceOrTerminator)
{
	for (const auto &c : string_compares)
		EXPECT_EQ(sign(lib::strcmp(c.a, c.b)), sign(std::strcmp(c.a, c.b))) << '"' << c.a << "\" \"" << c.b << '"';
}

TEST(Strncmp, ComparesAtMostNBytes)
{
	for (const auto &c : string_compares)
		EXPECT_EQ(sign(lib::strncmp(c.a, c.b, c.n)), sign(std::strncmp(c.a, c.b, c.n)))
			<< '"' << c.a << "\" \"" << c.b << "\" " << c.n;
}

TEST(Strchr, FindsTheFirstAndStrrchrTheLastOccurrence)
{
	static const char text[] = "hello, w\xe9rld\xe9";
	// The terminator itself can be found; c is converted to char.
	for (int c : {int{'h'}, int{'l'}, int{'o'}, int{'d'}, int{'z'}, 0, 0xe9, int{static_cast<char>(0xe9)}, 0x100 + 'l'}) {
		EXPECT_EQ(lib::strchr(text, c), std::strchr(text, c)) << c;
		EXPECT_EQ(lib::strrchr(text, c), std::strrchr(text, c)) << c;
	}
	EXPECT_EQ(lib::strchr("", 0), lib::strrchr("", 0));
}

TEST(Strstr, FindsTheFirstOccurrenceOfTheNeedle)
{
	struct Case {
		const char *haystack, *needle;
	};
	for (Case c : {Case{"", ""}, Case{"abc", ""}, Case{"", "a"}, Case{"abc", "abc"}, Case{"abc", "abcd"},
	               Case{"aaab", "aab"}, Case{"abcabc", "cab"}, Case{"abcabc", "bc"}, Case{"abc", "c"},
	               Case{"abc", "x"}, Case{"ab\xe9\x80z", "\xe9\x80"}, Case{"mississippi", "issip"}})
		EXPECT_EQ(lib::strstr(c.haystack, c.needle), std::strstr(c.haystack, c.needle))
			<< '"' << c.haystack << "\" \"" << c.needle << '"';
}

// A page of data followed by a page that cannot be read: a routine that reads past the bytes
// it was given (beyond the aligned word that holds the last of them) faults.
class PageEnd : public ::testing::Test {
protected:
	void SetUp() override
	{
		page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
		void *p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		ASSERT_NE(p, MAP_FAILED);
		area = static_cast<unsigned char *>(p);
		std::memset(area, 'a', page);
		ASSERT_EQ(0, mprotect(area + page, page, PROT_NONE));
	}
	void TearDown() override { munmap(area, 2 * page); }

	// The last n bytes before the unreadable page.
	unsigned char *last(size_t n) { return area + page - n; }

	size_t page = 0;
	unsigned char *area = nullptr;
};

TEST_F(PageEnd, NoRoutineReadsBeyondItsBytes)
{
	for (size_t n = 0; n <= 70; ++n)
		for (size_t dst_align = 0; dst_align < 4; ++dst_align) {
			alignas(8) unsigned char dest[80];
			lib::memcpy(dest + dst_align, last(n), n);
			lib::memmove(dest + dst_align, last(n), n);
			EXPECT_EQ(0, std::memcmp(dest + dst_align, last(n), n));
		}
	for (size_t n = 0; n <= 70; ++n) {
		EXPECT_EQ(lib::memchr(last(n), 'b', n), nullptr);
		EXPECT_EQ(lib::memcmp(last(n), last(n), n), 0);
		EXPECT_EQ(lib::strnlen(reinterpret_cast<char *>(last(n)), n), n);
		EXPECT_EQ(lib::strncmp(reinterpret_cast<char *>(last(n)), reinterpret_cast<char *>(last(n)), n), 0);
	}
}

}
