// lib's EABI run-time helpers: division and modulo against the known results and the host's
// own division over many operand pairs, the trap on a zero divisor, 64-bit shifts and byte swaps.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "division-cases.h"
#include "include/kovra_runtime.h"

namespace lib = kovra_lib_test;

namespace kovra_lib_test {

// The decompressor's halt never returns; here the trap throws back into the test.
struct DivisionByZero {};
// Counts calls of the trap, so a test can require that every helper reached it.
int traps_taken = 0;

// Throwing unwinds out of the helper that called it and back to EXPECT_THROW.
void division_by_zero_trap(void)
{
	++traps_taken;
	throw DivisionByZero{};
}

}

namespace {

// The divmod helpers return the quotient in the low word (r0) and the remainder in the high word
// (r1).
uint32_t low_half(uint64_t v)
{
	return static_cast<uint32_t>(v);
}

uint32_t high_half(uint64_t v)
{
	return static_cast<uint32_t>(v >> 32);
}

// Operands that stress the normalisation: every power of two and its neighbours, the extremes,
// and pseudo-random values of every bit length.
std::vector<uint32_t> operands()
{
	std::vector<uint32_t> values{0, 3, 5, 7, 10, 100, 1000, 0x55555555, 0xaaaaaaaa, 0xfffffffe};
	// For each k: 2^k - 1, 2^k, 2^k + 1 and every bit but k; at k = 0 these are 0, 1, 2 and
	// 0xfffffffe.
	for (unsigned k = 0; k < 32; ++k)
		values.insert(values.end(), {(1u << k) - 1, 1u << k, (1u << k) + 1, ~(1u << k)});
	// A linear congruential sequence from a fixed seed, so every run checks the same values; the
	// shift by k % 32 shortens them, and at k = 31 only one bit is left.
	uint32_t seed = 12345;
	for (unsigned k = 0; k < 64; ++k) {
		seed = seed * 1664525 + 1013904223;
		values.push_back(seed >> (k % 32));
	}
	return values;
}

TEST(UnsignedDivision, KnownResults)
{
	for (const auto &c : unsigned_divisions) {
		EXPECT_EQ(lib::__aeabi_uidiv(c.numerator, c.denominator), c.quotient) << c.numerator << " / " << c.denominator;
		const uint64_t r0_r1 = lib::__aeabi_uidivmod(c.numerator, c.denominator);
		EXPECT_EQ(low_half(r0_r1), c.quotient) << c.numerator << " / " << c.denominator;
		EXPECT_EQ(high_half(r0_r1), c.remainder) << c.numerator << " % " << c.denominator;
	}
}

TEST(UnsignedDivision, MatchesTheHostOverManyOperandPairs)
{
	const auto values = operands();
	for (uint32_t n : values)
		for (uint32_t d : values) {
			// The host cannot divide by zero, so zero divisors are left to the trap test.
			if (d == 0)
				continue;
			ASSERT_EQ(lib::__aeabi_uidiv(n, d), n / d) << n << " / " << d;
			const uint64_t r0_r1 = lib::__aeabi_uidivmod(n, d);
			ASSERT_EQ(low_half(r0_r1), n / d) << n << " / " << d;
			ASSERT_EQ(high_half(r0_r1), n % d) << n << " % " << d;
		}
}

TEST(SignedDivision, KnownResultsIncludingRemainderSignsAndIntMinByMinusOne)
{
	for (const auto &c : signed_divisions) {
		EXPECT_EQ(lib::__aeabi_idiv(c.numerator, c.denominator), c.quotient) << c.numerator << " / " << c.denominator;
		// The signed 64-bit result is viewed as unsigned so the halves can be split the same way.
		const uint64_t r0_r1 = static_cast<uint64_t>(lib::__aeabi_idivmod(c.numerator, c.denominator));
		EXPECT_EQ(static_cast<int32_t>(low_half(r0_r1)), c.quotient) << c.numerator << " / " << c.denominator;
		EXPECT_EQ(static_cast<int32_t>(high_half(r0_r1)), c.remainder) << c.numerator << " % " << c.denominator;
	}
}

TEST(SignedDivision, MatchesTheHostOverManyOperandPairs)
{
	std::vector<int32_t> values;
	for (uint32_t v : operands())
		values.insert(values.end(), {static_cast<int32_t>(v), static_cast<int32_t>(0u - v)});
	for (int32_t n : values)
		for (int32_t d : values) {
			if (d == 0 || (n == INT32_MIN && d == -1))
				continue; // the host traps on both; the known results cover INT_MIN / -1
			ASSERT_EQ(lib::__aeabi_idiv(n, d), n / d) << n << " / " << d;
			const uint64_t r0_r1 = static_cast<uint64_t>(lib::__aeabi_idivmod(n, d));
			ASSERT_EQ(static_cast<int32_t>(low_half(r0_r1)), n / d) << n << " / " << d;
			ASSERT_EQ(static_cast<int32_t>(high_half(r0_r1)), n % d) << n << " % " << d;
		}
}

TEST(Division, ByZeroEndsInTheTrapForEveryHelper)
{
	for (uint32_t n : {0u, 1u, 0x80000000u, 0xffffffffu}) {
		const auto i = static_cast<int32_t>(n);
		// Reset for each numerator, so the count shows that each of the four helpers trapped
		// exactly once.
		lib::traps_taken = 0;
		EXPECT_THROW(lib::__aeabi_uidiv(n, 0), lib::DivisionByZero);
		EXPECT_THROW(lib::__aeabi_uidivmod(n, 0), lib::DivisionByZero);
		EXPECT_THROW(lib::__aeabi_idiv(i, 0), lib::DivisionByZero);
		EXPECT_THROW(lib::__aeabi_idivmod(i, 0), lib::DivisionByZero);
		EXPECT_EQ(lib::traps_taken, 4) << n;
	}
}

TEST(ShiftLeft, EveryShiftFrom0To63)
{
	// Shifts of 32 and more move the low word wholly into the high word, and a shift of 0 leaves
	// the value as it is.
	for (uint64_t v : {UINT64_C(1), UINT64_C(0x8000000000000001), UINT64_C(0x0123456789abcdef), ~UINT64_C(0),
	                   UINT64_C(0x00000000ffffffff), UINT64_C(0xffffffff00000000)})
		for (int shift = 0; shift < 64; ++shift)
			EXPECT_EQ(lib::__aeabi_llsl(v, shift), v << shift) << std::hex << v << " << " << std::dec << shift;
}

TEST(ByteSwap, ReversesTheBytes)
{
	EXPECT_EQ(lib::__bswapsi2(0x12345678), 0x78563412u);
	EXPECT_EQ(lib::__bswapsi2(0x000000ff), 0xff000000u);
	EXPECT_EQ(lib::__bswapsi2(0x80000001), 0x01000080u);
	EXPECT_EQ(lib::__bswapdi2(UINT64_C(0x0123456789abcdef)), UINT64_C(0xefcdab8967452301));
	EXPECT_EQ(lib::__bswapdi2(UINT64_C(0x00000000000000ff)), UINT64_C(0xff00000000000000));
	EXPECT_EQ(lib::__bswapdi2(UINT64_C(0x8000000000000001)), UINT64_C(0x0100000000000080));
	for (uint32_t v : operands()) {
		ASSERT_EQ(lib::__bswapsi2(v), __builtin_bswap32(v)) << std::hex << v;
		// The high word is v, and the low word is v multiplied by a constant, wrapping in 32 bits,
		// so the two halves differ.
		const uint64_t wide = (static_cast<uint64_t>(v) << 32) | (v * 2654435761u);
		ASSERT_EQ(lib::__bswapdi2(wide), __builtin_bswap64(wide)) << std::hex << wide;
	}
}

}
