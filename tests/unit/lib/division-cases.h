// Divisions with their known results, shared by the host test and the ARM check (tests/arm).
#ifndef KOVRA_TEST_DIVISION_CASES_H
#define KOVRA_TEST_DIVISION_CASES_H

#include <stdint.h>

// Each case keeps numerator == quotient * denominator + remainder with remainder < denominator,
// for example 100 = 14 * 7 + 2.
struct UnsignedDivision {
	uint32_t numerator, denominator, quotient, remainder;
};

// The cases include a zero numerator, denominators larger than the numerator and operands with the
// top bit set; for instance 0x80000000 / 3: 3 * 0x2aaaaaaa = 0x7ffffffe, and 0x7ffffffe + 2 =
// 0x80000000.
constexpr UnsignedDivision unsigned_divisions[] = {
	{0, 1, 0, 0},
	{0, 0xffffffff, 0, 0},
	{1, 1, 1, 0},
	{6, 7, 0, 6},
	{7, 7, 1, 0},
	{100, 7, 14, 2},
	{1000000, 1000, 1000, 0},
	{123456789, 10, 12345678, 9},
	{0xffffffff, 1, 0xffffffff, 0},
	{0xffffffff, 2, 0x7fffffff, 1},
	{0xffffffff, 10, 429496729, 5},
	{0xffffffff, 0xffffffff, 1, 0},
	{0xfffffffe, 0xffffffff, 0, 0xfffffffe},
	{0xffffffff, 0x80000000, 1, 0x7fffffff},
	{0x80000000, 0x80000001, 0, 0x80000000},
	{0x80000000, 3, 0x2aaaaaaa, 2},
	{0x7fffffff, 0x10000, 0x7fff, 0xffff},
	{0x12345678, 0x1234, 0x10004, 0x0da8},
	{0xdeadbeef, 0x11, 0x0d194777, 8},
};

// The same identity holds with a truncated quotient: -7 = -3 * 2 + (-1).
struct SignedDivision {
	int32_t numerator, denominator, quotient, remainder;
};

// Rounded towards zero, the remainder with the numerator's sign; INT_MIN / -1 wraps around.
constexpr SignedDivision signed_divisions[] = {
	{7, 2, 3, 1},
	{-7, 2, -3, -1},
	{7, -2, -3, 1},
	{-7, -2, 3, -1},
	{0, -5, 0, 0},
	{1, -1, -1, 0},
	{-1, 1, -1, 0},
	{-1, 2, 0, -1},
	{100, -7, -14, 2},
	{-100, 7, -14, -2},
	{INT32_MAX, -1, -INT32_MAX, 0},
	{INT32_MAX, INT32_MIN, 0, INT32_MAX},
	{INT32_MIN, INT32_MAX, -1, -1},
	{INT32_MIN, 2, -0x40000000, 0},
	{INT32_MIN, -3, 715827882, -2},
	{INT32_MIN, INT32_MIN, 1, 0},
	{INT32_MIN, 1, INT32_MIN, 0},
	{INT32_MIN, -1, INT32_MIN, 0},
};

#endif
