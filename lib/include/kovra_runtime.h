/*
 * Run-time helpers of the ARM EABI that the compiler calls, provided by lib/: the image is linked
 * without libgcc. The cores from ARMv4 on have no divide instruction.
 */
#ifndef KOVRA_RUNTIME_H
#define KOVRA_RUNTIME_H

#include <stdint.h>
#include "kovra_lib.h"

KOVRA_LIB_BEGIN

/*
 * Division as C does it: the quotient is rounded towards zero and the remainder takes the sign of
 * the numerator. INT_MIN / -1 wraps around to INT_MIN with remainder 0. A denominator of 0 ends
 * in division_by_zero_trap(). The divmod forms return the quotient in r0 and the remainder in r1
 * (the low and high halves of the 64-bit result).
 */
unsigned __aeabi_uidiv(unsigned numerator, unsigned denominator);
int __aeabi_idiv(int numerator, int denominator);
uint64_t __aeabi_uidivmod(unsigned numerator, unsigned denominator);
int64_t __aeabi_idivmod(int numerator, int denominator);

/* value << shift for shift 0..63. */
uint64_t __aeabi_llsl(uint64_t value, int shift);

/* Byte order reversed. */
uint32_t __bswapsi2(uint32_t value);
uint64_t __bswapdi2(uint64_t value);

/* Where a division by zero ends: the decompressor's fatal halt. */
void division_by_zero_trap(void) __attribute__((noreturn));

KOVRA_LIB_END

#endif
