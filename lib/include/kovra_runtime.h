/* Run-time helpers of the ARM EABI that the compiler calls, provided by lib/. */
#ifndef KOVRA_RUNTIME_H
#define KOVRA_RUNTIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* r0 = quotient (and r1 = remainder for the divmod forms). */
unsigned __aeabi_uidiv(unsigned numerator, unsigned denominator);
int __aeabi_idiv(int numerator, int denominator);
uint64_t __aeabi_uidivmod(unsigned numerator, unsigned denominator);
int64_t __aeabi_idivmod(int numerator, int denominator);
uint64_t __aeabi_llsl(uint64_t value, int shift);
uint32_t __bswapsi2(uint32_t value);
uint64_t __bswapdi2(uint64_t value);

/* Where a division by zero ends: the decompressor's fatal halt. */
void division_by_zero_trap(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif
