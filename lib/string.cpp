// String and memory routines shared by both subsystems, libfdt and the XZ decoder, with the
// standard C semantics; bytes compare as unsigned char.
//
// memcpy, memmove and memset carry the XZ decoder's uncompressed chunks and clear its state, so
// they move whole words once the destination is word aligned: 32-byte blocks through the
// load/store-multiple loops of block-copy.S, then single words. A source that is not aligned
// like the destination is read as aligned words and shifted into place (upward copies; a
// downward one goes byte by byte). The cores may run with the MMU off, where unaligned word
// accesses are not allowed. Everything else goes byte by byte.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include "block-copy.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the shifted copy assumes little-endian words");

KOVRA_LIB_BEGIN

// A word of memory that may hold any type.
typedef uint32_t __attribute__((may_alias)) word;
static constexpr size_t word_size = sizeof(word);

// Shorter moves go byte by byte: lining up the pointers would cost more than it saves.
static constexpr size_t word_move_threshold = 16;

static size_t misalignment(const void *p)
{
	return reinterpret_cast<uintptr_t>(p) & (word_size - 1);
}

// Copies count words to the word-aligned d from s, which is not word aligned. Each destination
// word is put together from the two aligned source words that it straddles; no aligned word is
// read that holds none of the source bytes. The first and the last word read reach up to three
// bytes beyond the source, within the same aligned word and so never into another page; the
// host tests' address sanitizer would take those bytes for an overflow of the source object.
__attribute__((no_sanitize_address))
static void copy_words_shifted(unsigned char *d, const unsigned char *s, size_t count)
{
	const unsigned low = 8 * misalignment(s), high = 32 - low;
	auto *to = reinterpret_cast<word *>(d);
	auto *from = reinterpret_cast<const word *>(s - misalignment(s));
	uint32_t current = *from++;
	while (count--) {
		uint32_t next = *from++;
		*to++ = (current >> low) | (next << high);
		current = next;
	}
}

// Copies n bytes from s to d upwards, lowest byte first. Also right when d lies below an
// overlapping s: every source byte is read before the destination reaches it.
static void copy_up(unsigned char *d, const unsigned char *s, size_t n)
{
	if (n >= word_move_threshold) {
		for (; misalignment(d); --n)
			*d++ = *s++;
		size_t whole;
		if (misalignment(s)) {
			whole = n / word_size * word_size;
			copy_words_shifted(d, s, whole / word_size);
		} else {
			whole = n / copy_block_size * copy_block_size;
			if (whole)
				copy_blocks_up(d, s, whole / copy_block_size);
			for (; whole + word_size <= n; whole += word_size)
				*reinterpret_cast<word *>(d + whole) = *reinterpret_cast<const word *>(s + whole);
		}
		d += whole;
		s += whole;
		n -= whole;
	}
	while (n--)
		*d++ = *s++;
}

// Copies the n bytes that end at s_end to the n bytes that end at d_end, highest byte first:
// right when the destination lies above an overlapping source.
static void copy_down(unsigned char *d_end, const unsigned char *s_end, size_t n)
{
	if (n >= word_move_threshold && misalignment(d_end) == misalignment(s_end)) {
		for (; misalignment(d_end); --n)
			*--d_end = *--s_end;
		size_t whole = n / copy_block_size * copy_block_size;
		if (whole)
			copy_blocks_down(d_end, s_end, whole / copy_block_size);
		for (; whole + word_size <= n; whole += word_size)
			*reinterpret_cast<word *>(d_end - whole - word_size) =
				*reinterpret_cast<const word *>(s_end - whole - word_size);
		d_end -= whole;
		s_end -= whole;
		n -= whole;
	}
	while (n--)
		*--d_end = *--s_end;
}

void *memcpy(void *dest, const void *src, size_t n)
{
	copy_up(static_cast<unsigned char *>(dest), static_cast<const unsigned char *>(src), n);
	return dest;
}

void *memmove(void *dest, const void *src, size_t n)
{
	auto *d = static_cast<unsigned char *>(dest);
	auto *s = static_cast<const unsigned char *>(src);
	// Upwards unless the destination starts inside the source.
	if (reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s) >= n)
		copy_up(d, s, n);
	else
		copy_down(d + n, s + n, n);
	return dest;
}

void *memset(void *dest, int c, size_t n)
{
	auto *d = static_cast<unsigned char *>(dest);
	const auto byte = static_cast<unsigned char>(c);
	if (n >= word_move_threshold) {
		for (; misalignment(d); --n)
			*d++ = byte;
		const uint32_t pattern = byte * 0x01010101u;
		size_t whole = n / copy_block_size * copy_block_size;
		if (whole)
			fill_blocks(d, pattern, whole / copy_block_size);
		for (; whole + word_size <= n; whole += word_size)
			*reinterpret_cast<word *>(d + whole) = pattern;
		d += whole;
		n -= whole;
	}
	while (n--)
		*d++ = byte;
	return dest;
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

KOVRA_LIB_END
