// String and memory routines shared by both subsystems, libfdt and the XZ decoder.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

extern "C" {

void *memcpy(void *dest, const void *src, size_t n)
{
	auto *d = static_cast<unsigned char *>(dest);
	auto *s = static_cast<const unsigned char *>(src);
	while (n--)
		*d++ = *s++;
	return dest;
}

void *memmove(void *dest, const void *src, size_t n)
{
	auto *d = static_cast<unsigned char *>(dest);
	auto *s = static_cast<const unsigned char *>(src);
	if (d <= s || d >= s + n) {
		while (n--)
			*d++ = *s++;
	} else {
		d += n;
		s += n;
		while (n--)
			*--d = *--s;
	}
	return dest;
}

void *memset(void *s, int c, size_t n)
{
	auto *p = static_cast<unsigned char *>(s);
	while (n--)
		*p++ = static_cast<unsigned char>(c);
	return s;
}

int memcmp(const void *a, const void *b, size_t n)
{
	auto *p = static_cast<const unsigned char *>(a);
	auto *q = static_cast<const unsigned char *>(b);
	for (; n; --n, ++p, ++q)
		if (*p != *q)
			return *p < *q ? -1 : 1;
	return 0;
}

void *memchr(const void *s, int c, size_t n)
{
	auto *p = static_cast<const unsigned char *>(s);
	for (; n; --n, ++p)
		if (*p == static_cast<unsigned char>(c))
			return const_cast<unsigned char *>(p);
	return nullptr;
}

size_t strlen(const char *s)
{
	const char *p = s;
	while (*p)
		++p;
	return static_cast<size_t>(p - s);
}

size_t strnlen(const char *s, size_t maxlen)
{
	size_t n = 0;
	while (n < maxlen && s[n])
		++n;
	return n;
}

int strcmp(const char *a, const char *b)
{
	auto *p = reinterpret_cast<const unsigned char *>(a);
	auto *q = reinterpret_cast<const unsigned char *>(b);
	while (*p && *p == *q)
		++p, ++q;
	return *p < *q ? -1 : *p > *q;
}

int strncmp(const char *a, const char *b, size_t n)
{
	auto *p = reinterpret_cast<const unsigned char *>(a);
	auto *q = reinterpret_cast<const unsigned char *>(b);
	for (; n; --n, ++p, ++q) {
		if (*p != *q)
			return *p < *q ? -1 : 1;
		if (!*p)
			break;
	}
	return 0;
}

char *strchr(const char *s, int c)
{
	for (;; ++s) {
		if (*s == static_cast<char>(c))
			return const_cast<char *>(s);
		if (!*s)
			return nullptr;
	}
}

char *strrchr(const char *s, int c)
{
	const char *last = nullptr;
	for (;; ++s) {
		if (*s == static_cast<char>(c))
			last = s;
		if (!*s)
			return const_cast<char *>(last);
	}
}

char *strstr(const char *haystack, const char *needle)
{
	size_t n = strlen(needle);
	for (; *haystack; ++haystack)
		if (!strncmp(haystack, needle, n))
			return const_cast<char *>(haystack);
	return n ? nullptr : const_cast<char *>(haystack);
}

}
