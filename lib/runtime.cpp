// Run-time helpers of the ARM EABI: 32-bit division and modulo, 64-bit shift left, byte swaps.
// The cores from ARMv4 on have neither a divide instruction nor (before ARMv5) a count of
// leading zeros, so division is done by shifting and subtracting.
#include <stdint.h>
#include <kovra_runtime.h>

KOVRA_LIB_BEGIN

struct Quotient {
	uint32_t quotient;
	uint32_t remainder;
};

// Unsigned long division. The divisor is first shifted up under the numerator's top bit, so the
// loop runs once per quotient bit that can be set rather than 32 times.
static Quotient divide(uint32_t numerator, uint32_t divisor)
{
	if (divisor == 0)
		division_by_zero_trap();
	if (numerator < divisor)
		return {0, numerator};

	// Largest shift with divisor << shift <= numerator, found by halving steps:
	// (numerator >> step) >= divisor is the same test without overflowing.
	uint32_t bit = 1;
	for (unsigned step = 16; step; step /= 2) {
		if ((numerator >> step) >= divisor) {
			divisor <<= step;
			bit <<= step;
		}
	}

	uint32_t quotient = 0;
	do {
		if (numerator >= divisor) {
			numerator -= divisor;
			quotient |= bit;
		}
		divisor >>= 1;
		bit >>= 1;
	} while (bit);
	return {quotient, numerator};
}

// Signed division through the unsigned one on the magnitudes: the quotient is negative when the
// signs differ, the remainder takes the numerator's sign. The magnitude of INT_MIN is 2^31, so
// INT_MIN / -1 comes out as 2^31, which wraps around to INT_MIN.
static uint32_t magnitude(int32_t value)
{
	return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

static Quotient divide_signed(int32_t numerator, int32_t divisor)
{
	Quotient r = divide(magnitude(numerator), magnitude(divisor));
	if ((numerator < 0) != (divisor < 0))
		r.quotient = 0u - r.quotient;
	if (numerator < 0)
		r.remainder = 0u - r.remainder;
	return r;
}

// The divmod forms return the quotient in r0 and the remainder in r1: a 64-bit value whose low
// half is the quotient.
static uint64_t in_r0_r1(Quotient r)
{
	return (static_cast<uint64_t>(r.remainder) << 32) | r.quotient;
}

unsigned __aeabi_uidiv(unsigned numerator, unsigned denominator)
{
	return divide(numerator, denominator).quotient;
}

uint64_t __aeabi_uidivmod(unsigned numerator, unsigned denominator)
{
	return in_r0_r1(divide(numerator, denominator));
}

int __aeabi_idiv(int numerator, int denominator)
{
	return static_cast<int>(divide_signed(numerator, denominator).quotient);
}

int64_t __aeabi_idivmod(int numerator, int denominator)
{
	return static_cast<int64_t>(in_r0_r1(divide_signed(numerator, denominator)));
}

uint64_t __aeabi_llsl(uint64_t value, int shift)
{
	const uint32_t low = static_cast<uint32_t>(value), high = static_cast<uint32_t>(value >> 32);
	if (shift == 0)
		return value;
	if (shift >= 32)
		return static_cast<uint64_t>(low << (shift - 32)) << 32;
	return (static_cast<uint64_t>((high << shift) | (low >> (32 - shift))) << 32) | (low << shift);
}

uint32_t __bswapsi2(uint32_t value)
{
	return (value >> 24) | ((value >> 8) & 0xff00) | ((value << 8) & 0xff0000) | (value << 24);
}

uint64_t __bswapdi2(uint64_t value)
{
	return (static_cast<uint64_t>(__bswapsi2(static_cast<uint32_t>(value))) << 32) |
	       __bswapsi2(static_cast<uint32_t>(value >> 32));
}

KOVRA_LIB_END
