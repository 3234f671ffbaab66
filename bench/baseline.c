/*
 * Baseline of the boot-time benchmark: XZ Embedded alone, built at -O3 for the board's core,
 * decoding a payload in single-call mode into RAM.  QEMU's loader places the payload at
 * BASELINE_INPUT: the stream's size as a little-endian word, then the stream.  Prints the counter ticks (one per
 * instruction under -icount shift=4) that the decoder needed, from creating it to ending it.
 */
#include <stddef.h>
#include <stdint.h>

#include "xz.h"

#define BASELINE_INPUT 0x4a000000 /* clear of QEMU's device tree at 0x48000000 */
void bench_puts(const char *s);
void bench_puthex(uint32_t v);

static uint8_t heap[64 * 1024] __attribute__((aligned(8)));
static size_t heap_used;

/* The decoder's allocator (xz_config.h maps it here for this program). */
void *baseline_alloc(int32_t request)
{
	size_t size = ((size_t)request + 7) & ~(size_t)7;
	if (heap_used + size > sizeof heap)
		return NULL;
	void *block = heap + heap_used;
	heap_used += size;
	return block;
}

void baseline_free(void *block)
{
	(void)block;
}

static inline uint64_t counter(void)
{
	uint32_t lo, hi;
	__asm__ volatile("isb\n\tmrrc p15, 1, %0, %1, c14" : "=r"(lo), "=r"(hi));
	return ((uint64_t)hi << 32) | lo;
}

int main(void)
{
	uint8_t *out = (uint8_t *)0x41000000;
	const uint8_t *input = (const uint8_t *)BASELINE_INPUT;
	uint32_t in_size = input[0] | input[1] << 8 | input[2] << 16 | (uint32_t)input[3] << 24;
	uint64_t start = counter();

	xz_crc32_init();
	struct xz_dec *s = xz_dec_init(XZ_SINGLE, 0);
	struct xz_buf b = {
		.in = input + 4, .in_pos = 0, .in_size = in_size,
		.out = out, .out_pos = 0, .out_size = 0xffffffff,
	};
	enum xz_ret ret = s ? xz_dec_run(s, &b) : XZ_MEM_ERROR;
	xz_dec_end(s);

	uint64_t ticks = counter() - start;
	bench_puts(ret == XZ_STREAM_END ? "baseline-ticks=0x" : "baseline-FAILED=0x");
	bench_puthex((uint32_t)ticks);
	bench_puts(" decoded=0x");
	bench_puthex((uint32_t)b.out_pos);
	bench_puts("\r\n");
	return 0;
}
