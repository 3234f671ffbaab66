/*
 * Build configuration of XZ Embedded for the decompressor: single-call mode only, the ARM
 * branch converter as the only branch filter, integrity checks none and CRC32 only, and the
 * decoder's allocations served by the decompressor's heap.
 */
#ifndef KOVRA_XZ_CONFIG_H
#define KOVRA_XZ_CONFIG_H

#define XZ_DEC_SINGLE
#define XZ_DEC_ARM
#define XZ_INTERNAL_CRC32 1

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "xz.h"

void *heap_alloc(int32_t size);
void heap_free(void *block);

#define kmalloc(size, flags)	heap_alloc((int32_t)(size))
#define kfree(ptr)		heap_free(ptr)
/* Dictionary allocation exists only in the multi-call modes, which are not built. */
#define vmalloc(size)		heap_alloc((int32_t)(size))
#define vfree(ptr)		heap_free(ptr)

#ifndef NOINLINE
#	define NOINLINE __attribute__((noinline))
#endif
#ifndef noinline_for_stack
#	define noinline_for_stack __attribute__((noinline))
#endif
#ifndef __always_inline
#	define __always_inline inline __attribute__((always_inline))
#endif

#define memeq(a, b, size)	(memcmp((a), (b), (size)) == 0)
#define memzero(buf, size)	memset((buf), 0, (size))

#ifndef min
#	define min(x, y)	((x) < (y) ? (x) : (y))
#endif
#define min_t(type, x, y)	min((type)(x), (type)(y))

/* Byte-wise accesses: the decoder runs with the MMU off on cores without unaligned loads. */
static inline uint32_t get_unaligned_le32(const uint8_t *buf)
{
	return (uint32_t)buf[0] | ((uint32_t)buf[1] << 8) | ((uint32_t)buf[2] << 16) |
	       ((uint32_t)buf[3] << 24);
}

static inline uint32_t get_unaligned_be32(const uint8_t *buf)
{
	return ((uint32_t)buf[0] << 24) | ((uint32_t)buf[1] << 16) | ((uint32_t)buf[2] << 8) |
	       (uint32_t)buf[3];
}

static inline void put_unaligned_le32(uint32_t val, uint8_t *buf)
{
	buf[0] = (uint8_t)val;
	buf[1] = (uint8_t)(val >> 8);
	buf[2] = (uint8_t)(val >> 16);
	buf[3] = (uint8_t)(val >> 24);
}

static inline void put_unaligned_be32(uint32_t val, uint8_t *buf)
{
	buf[0] = (uint8_t)(val >> 24);
	buf[1] = (uint8_t)(val >> 16);
	buf[2] = (uint8_t)(val >> 8);
	buf[3] = (uint8_t)val;
}

#define get_le32(p)	get_unaligned_le32((const uint8_t *)(p))

#endif
