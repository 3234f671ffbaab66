/* String and memory routines of the image (standard C semantics), for freestanding code. */
#ifndef KOVRA_STRING_H
#define KOVRA_STRING_H

#include <stddef.h>
#include "kovra_lib.h"

KOVRA_LIB_BEGIN

void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t maxlen);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *haystack, const char *needle);

#ifdef KOVRA_GUARDED_STRNLEN
/*
 * For code that trusts strnlen never to answer (size_t)-1 for a smaller limit: such an answer
 * means memory is no longer what it was, and the decompressor halts.
 */
void buffer_overflow_trap(const char *routine) __attribute__((noreturn));
static inline size_t kovra_guarded_strnlen(const char *s, size_t maxlen)
{
	size_t n = strnlen(s, maxlen);
	if (n == (size_t)-1 && maxlen != (size_t)-1)
		buffer_overflow_trap("strnlen");
	return n;
}
#define strnlen(s, maxlen) kovra_guarded_strnlen((s), (maxlen))
#endif

KOVRA_LIB_END

#endif
