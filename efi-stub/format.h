// The stub's formatter: the interface of vsnprintf/snprintf with a grammar of its own (UTF-16
// strings and characters written as UTF-8, 64-bit decimals without division, formatting ends at
// an unsupported conversion).
#ifndef KOVRA_EFI_FORMAT_H
#define KOVRA_EFI_FORMAT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

namespace efi_stub {

// Formats into buf (size bytes, untouched when size is 0) and returns the length of the whole
// output without the terminator, or of the output up to an unsupported conversion.
int vsnprintf(char *buf, size_t size, const char *format, va_list args);
// (No printf format checking: %ls and %lc take UTF-16, not wchar_t.)
int snprintf(char *buf, size_t size, const char *format, ...);

// A width or precision at *cursor: decimal digits or '*' (the next int argument); 0 otherwise.
int fmt_read_int(const char **cursor, va_list *args);

// Writes the four decimal digits of n mod 10000 into the four bytes before end; returns n / 10000.
uint32_t split_four_digits(char *end, uint32_t n);
// Writes the four decimal digits of v (below 10000) into the four bytes before end; returns the
// first of them.
char *write_four_digits(char *end, uint32_t v);

} // namespace efi_stub

#endif
