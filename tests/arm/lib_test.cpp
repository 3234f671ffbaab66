// The image's lib/ objects run as ARM code under qemu-arm: the division helpers as the compiler
// calls them and with the quotient and remainder read straight from r0 and r1, the trap on a zero
// divisor, and memcpy, memmove and memset over their byte, word and block paths (block-copy.S)
// against byte-by-byte models. Exit status 0 when every check holds.
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "division-cases.h"
#include "include/kovra_runtime.h"

namespace {

// Counts failed checks across every check function; main turns any nonzero count into exit status
// 1.
int failures = 0;

// Passing checks print nothing; a failing one prints both context values in hex, so the case can
// be found in its table.
void check(bool ok, const char *what, uint32_t a, uint32_t b)
{
	if (!ok) {
		++failures;
		printf("FAIL: %s (%#lx, %#lx)\n", what, static_cast<unsigned long>(a), static_cast<unsigned long>(b));
	}
}

// Hides a value from the optimiser, so that the division happens at run time in the helper.
template <typename T>
T opaque(T value)
{
	// The empty asm claims to read and change value in a register, so the compiler cannot fold the
	// constant operands of the tables and the division must be done at run time.
	asm volatile("" : "+r"(value));
	return value;
}

// Divisions as compiled code makes them: calls of __aeabi_uidiv, __aeabi_uidivmod (remainder
// taken from r1), __aeabi_idiv and __aeabi_idivmod.
__attribute__((noinline)) uint32_t quotient(uint32_t n, uint32_t d) { return opaque(n) / opaque(d); }
__attribute__((noinline)) uint32_t remainder(uint32_t n, uint32_t d) { return opaque(n) % opaque(d); }
// The signed overloads are picked by argument type; the explicit int32_t casts in reaches_trap
// choose between them and the unsigned ones.
__attribute__((noinline)) int32_t quotient(int32_t n, int32_t d) { return opaque(n) / opaque(d); }
__attribute__((noinline)) int32_t remainder(int32_t n, int32_t d) { return opaque(n) % opaque(d); }

// The two registers a divmod helper hands back: the quotient in r0 and the remainder in r1.
struct R0R1 {
	uint32_t r0, r1;
};

// Calls the helper by its symbol with r0 = n, r1 = d and reads r0 and r1 back.
#define CALL_R0_R1(helper, n, d)                                                                \
	[](uint32_t a, uint32_t b) {                                                            \
		register uint32_t r0 asm("r0") = a;                                              \
		register uint32_t r1 asm("r1") = b;                                              \
		asm volatile("bl " #helper : "+r"(r0), "+r"(r1) : : "r2", "r3", "ip", "lr", "cc", "memory"); \
		return R0R1{r0, r1};                                                             \
	}(n, d)

void check_divisions()
{
	// Each unsigned case is checked three ways: compiled quotient, compiled remainder, and the raw
	// register pair, so a helper that gets r0 right but leaves a wrong r1 still fails.
	for (const auto &c : unsigned_divisions) {
		check(quotient(c.numerator, c.denominator) == c.quotient, "unsigned /", c.numerator, c.denominator);
		check(remainder(c.numerator, c.denominator) == c.remainder, "unsigned %", c.numerator, c.denominator);
		const R0R1 r = CALL_R0_R1(__aeabi_uidivmod, c.numerator, c.denominator);
		check(r.r0 == c.quotient && r.r1 == c.remainder, "__aeabi_uidivmod r0/r1", c.numerator, c.denominator);
	}
	for (const auto &c : signed_divisions) {
		// Signed operands travel as their bit patterns, since CALL_R0_R1 takes uint32_t; -7 goes
		// in as 0xfffffff9, and the expected values are cast the same way before comparing.
		const auto n = static_cast<uint32_t>(c.numerator), d = static_cast<uint32_t>(c.denominator);
		check(quotient(c.numerator, c.denominator) == c.quotient, "signed /", n, d);
		check(remainder(c.numerator, c.denominator) == c.remainder, "signed %", n, d);
		const R0R1 r = CALL_R0_R1(__aeabi_idivmod, n, d);
		check(r.r0 == static_cast<uint32_t>(c.quotient) && r.r1 == static_cast<uint32_t>(c.remainder),
		      "__aeabi_idivmod r0/r1", n, d);
	}
}

// division_by_zero_trap longjmps back to the context saved here, so a zero divisor never returns
// through the helper.
jmp_buf trap_return;
int traps_taken = 0;

// Divides by zero with one of the four helpers; true when that ended in the trap.
__attribute__((noinline)) bool reaches_trap(int helper)
{
	// volatile because a local changed between setjmp and longjmp is otherwise indeterminate after
	// the jump; it must still read 0 when the trap returns.
	volatile uint32_t result = 0;
	// Reset per case, so a trap from an earlier case is not counted again.
	traps_taken = 0;
	// setjmp gives 0 on the first pass; after the trap's longjmp it gives 1, the switch is skipped
	// and result keeps its 0.
	if (setjmp(trap_return) == 0) {
		switch (helper) {
		case 0: result = quotient(uint32_t{7}, uint32_t{0}); break;
		case 1: result = remainder(uint32_t{7}, uint32_t{0}); break;
		case 2: result = static_cast<uint32_t>(quotient(int32_t{-7}, int32_t{0})); break;
		default: result = static_cast<uint32_t>(remainder(int32_t{-7}, int32_t{0})); break;
		}
	}
	// Exactly one trap and no stored value: a helper that returned instead of trapping leaves
	// traps_taken at 0.
	return traps_taken == 1 && result == 0;
}

void check_division_by_zero()
{
	// helper 0 to 3 select unsigned quotient, unsigned remainder, signed quotient and signed
	// remainder in reaches_trap.
	for (int helper = 0; helper < 4; ++helper)
		check(reaches_trap(helper), "division by zero reaches the trap", static_cast<uint32_t>(helper), 0);
}

void check_shift_and_swaps()
{
	// The top bit is set and both halves hold mixed bits, so bits lost or misplaced across the
	// 32-bit boundary show.
	const uint64_t value = UINT64_C(0x8123456789abcdef);
	uint64_t expected = value;
	// Adding expected to itself shifts it left by one, wrapping mod 2^64, so at step k it equals
	// value << k; at shift 1 the top bit is already gone.
	for (int shift = 0; shift < 64; ++shift, expected += expected) {
		const uint64_t got = __aeabi_llsl(value, shift);
		check(got == expected, "__aeabi_llsl", static_cast<uint32_t>(shift), static_cast<uint32_t>(got >> 32));
	}
	check(__bswapsi2(0x12345678) == 0x78563412, "__bswapsi2", 0x12345678, __bswapsi2(0x12345678));
	const uint64_t swapped = __bswapdi2(UINT64_C(0x0123456789abcdef));
	check(swapped == UINT64_C(0xefcdab8967452301), "__bswapdi2", static_cast<uint32_t>(swapped >> 32),
	      static_cast<uint32_t>(swapped));
}

// Lengths on both sides of 4, 8, 16, 32, 64 and 128, plus 0 and 1000, so whole words or blocks and
// every leftover tail get exercised.
constexpr size_t lengths[] = {0,  1,  2,  3,  4,  5,  7,  8,  9,  15, 16,  17,  19,  31,  32,
                              33, 35, 40, 47, 63, 64, 65, 71, 95, 96, 100, 127, 128, 129, 1000};
// Large enough for the farthest write, 64 + 7 + 40 + 1000 = 1111 in check_memmove.
constexpr size_t area_size = 1200;

// alignas(8) makes offsets 0 to 7 cover every alignment relative to an 8-byte boundary.
alignas(8) unsigned char area[area_size];
alignas(8) unsigned char model[area_size];
alignas(8) unsigned char source[area_size];

// A linear congruential sequence: equal seeds give equal bytes, which is why area and model are
// filled alike, and neighbouring bytes differ, so a misplaced byte changes the area.
void fill_varied(unsigned char *bytes, uint32_t seed)
{
	for (size_t i = 0; i < area_size; ++i) {
		seed = seed * 1103515245 + 12345;
		bytes[i] = static_cast<unsigned char>(seed >> 16);
	}
}

// Compares the whole area, not just the destination range, so stray writes before or after it are
// caught too.
bool area_matches_model()
{
	for (size_t i = 0; i < area_size; ++i)
		if (area[i] != model[i])
			return false;
	return true;
}

void check_memcpy_and_memset()
{
	fill_varied(source, 1);
	for (size_t n : lengths)
		for (size_t dst_align = 0; dst_align < 8; ++dst_align) {
			// The destination starts 64 bytes in, leaving untouched bytes in front of it in which
			// an underrun shows.
			unsigned char *to = area + 64 + dst_align;
			for (size_t src_align = 0; src_align < 8; ++src_align) {
				// Refilled for each case so the result of an earlier case cannot carry over.
				fill_varied(area, 2);
				fill_varied(model, 2);
				for (size_t i = 0; i < n; ++i)
					model[64 + dst_align + i] = source[src_align + i];
				// memcpy must also return its destination; the second context value packs both
				// alignments, e.g. dst 3 and src 5 give 3 * 8 + 5 = 29.
				check(memcpy(to, source + src_align, n) == to && area_matches_model(), "memcpy",
				      static_cast<uint32_t>(n), static_cast<uint32_t>(dst_align * 8 + src_align));
			}
			fill_varied(area, 3);
			fill_varied(model, 3);
			for (size_t i = 0; i < n; ++i)
				model[64 + dst_align + i] = 0xa5;
			// 0x1a5 is above 0xff; memset converts it to unsigned char, so only 0xa5 may be
			// written, as the model expects.
			check(memset(to, 0x1a5, n) == to && area_matches_model(), "memset", static_cast<uint32_t>(n),
			      static_cast<uint32_t>(dst_align));
		}
}

void check_memmove()
{
	for (size_t n : lengths)
		for (size_t src_align = 0; src_align < 8; ++src_align)
			for (int distance = -40; distance <= 40; ++distance) {
				// distance converts to size_t and unsigned wrap-around still yields the right
				// index, e.g. 64 + (-40) = 24; with lengths up to 1000 the ranges overlap in both
				// directions.
				const size_t from = 64 + src_align, to = from + distance;
				fill_varied(area, 4);
				fill_varied(model, 4);
				// The original bytes go through source first, so the model shows the result of a
				// copy through a separate buffer, which memmove must match whatever the overlap.
				for (size_t i = 0; i < n; ++i)
					source[i] = model[from + i];
				for (size_t i = 0; i < n; ++i)
					model[to + i] = source[i];
				check(memmove(area + to, area + from, n) == area + to && area_matches_model(), "memmove",
				      static_cast<uint32_t>(n), static_cast<uint32_t>(distance * 8 + static_cast<int>(src_align)));
			}
}

void check_strings()
{
	// Twelve bytes: \xe9 at index 8 has the high bit set, and 'l' sits at 2, 3 and 10, the
	// positions the strchr and strrchr checks expect.
	static const char text[] = "hello, w\xe9rld";
	for (size_t align = 0; align < 8; ++align) {
		// The string is placed at offsets 0 to 7 so strlen starts at every alignment; 7 + 13 bytes
		// fits in 32.
		char copy[32];
		strcpy(copy + align, text);
		check(strlen(copy + align) == 12, "strlen", static_cast<uint32_t>(align), strlen(copy + align));
	}
	check(strnlen(text, 3) == 3 && strnlen(text, 12) == 12 && strnlen(text, 40) == 12, "strnlen", 0, 0);
	// The bytes must compare as unsigned char: 0x80 is above 0x7f, and a prefix compares lower
	// than the longer string.
	check(strcmp("\x80", "\x7f") > 0 && strcmp("ab", "abc") < 0 && strcmp("abc", "abc") == 0, "strcmp", 0, 0);
	check(strncmp("abc", "abd", 2) == 0 && strncmp("\x01", "\xff", 1) < 0, "strncmp", 0, 0);
	// The embedded NUL shows that memcmp does not stop at a zero byte.
	check(memcmp("a\0b", "a\0c", 3) < 0 && memcmp("\xff", "\x01", 1) > 0, "memcmp", 0, 0);
	// 0x1e9 converts to the byte 0xe9 at index 8; a length of 0 finds nothing, even though 'h' is
	// the first byte.
	check(memchr(text, 0x1e9, 12) == text + 8 && memchr(text, 'h', 0) == nullptr, "memchr", 0, 0);
	check(strchr(text, 'l') == text + 2 && strrchr(text, 'l') == text + 10, "strchr/strrchr", 0, 0);
	check(strchr(text, 0) == text + 12, "strchr of the terminator", 0, 0);
	static const char haystack[] = "aaab";
	// In "aaab" the first try of "aab" at 0 fails on the third byte and the match is at 1; an
	// empty needle matches at the start, a longer needle nowhere.
	check(strstr(haystack, "aab") == haystack + 1 && strstr(haystack, "") == haystack &&
	      strstr(haystack, "aaabb") == nullptr, "strstr", 0, 0);
}

}

// C linkage so the division helpers' trap reaches it by this name; it counts the trap and jumps
// back into reaches_trap instead of returning.
extern "C" void division_by_zero_trap(void)
{
	++traps_taken;
	longjmp(trap_return, 1);
}

int main()
{
	check_divisions();
	check_division_by_zero();
	check_shift_and_swaps();
	check_memcpy_and_memset();
	check_memmove();
	check_strings();
	printf("lib ARM check: %d failure%s\n", failures, failures == 1 ? "" : "s");
	// Any failure gives exit status 1.
	return failures ? 1 : 0;
}
