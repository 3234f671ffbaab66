// Run-time helpers of the ARM EABI: 32-bit division and modulo, 64-bit shift, byte swaps.
#include <stdint.h>
#include <kovra_runtime.h>

namespace {

struct Quotient {
	uint32_t quotient;
	uint32_t remainder;
};

Quotient divide(uint32_t n, uint32_t d)
{
	if (d == 0)
		division_by_zero_trap();
	uint32_t q = 0, r = 0;
	for (int bit = 31; bit >= 0; --bit) {
		r = (r << 1) | ((n >> bit) & 1);
		if (r >= d) {
			r -= d;
			q |= 1u << bit;
		}
	}
	return {q, r};
}

uint64_t pack(uint32_t lo, uint32_t hi)
{
	return (static_cast<uint64_t>(hi) << 32) | lo;
}

}

extern "C" {

unsigned __aeabi_uidiv(unsigned n, unsigned d)
{
	return divide(n, d).quotient;
}

uint64_t __aeabi_uidivmod(unsigned n, unsigned d)
{
	Quotient r = divide(n, d);
	return pack(r.quotient, r.remainder);
}

int __aeabi_idiv(int n, int d)
{
	uint32_t un = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
	uint32_t ud = d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
	uint32_t q = divide(un, ud).quotient;
	return static_cast<int>((n < 0) != (d < 0) ? 0u - q : q);
}

int64_t __aeabi_idivmod(int n, int d)
{
	uint32_t un = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
	uint32_t ud = d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
	Quotient r = divide(un, ud);
	uint32_t q = (n < 0) != (d < 0) ? 0u - r.quotient : r.quotient;
	uint32_t m = n < 0 ? 0u - r.remainder : r.remainder;
	return static_cast<int64_t>(pack(q, m));
}

uint64_t __aeabi_llsl(uint64_t value, int shift)
{
	uint32_t lo = static_cast<uint32_t>(value), hi = static_cast<uint32_t>(value >> 32);
	if (shift >= 32)
		return pack(0, lo << (shift - 32));
	if (shift == 0)
		return value;
	return pack(lo << shift, (hi << shift) | (lo >> (32 - shift)));
}

uint32_t __bswapsi2(uint32_t v)
{
	return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

uint64_t __bswapdi2(uint64_t v)
{
	return pack(__bswapsi2(static_cast<uint32_t>(v >> 32)), __bswapsi2(static_cast<uint32_t>(v)));
}

}
