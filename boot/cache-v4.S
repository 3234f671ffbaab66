/*
 * Caches and MMU of the ARMv4, ARMv5 and ARM11 (ARMv6) cores and the FA526.
 *
 * Every routine is entered by a branch from its slot of cpu_cache_ops_table and returns to the
 * caller of the entry point (cache.S says what the calls keep).  No stack.  Only ARMv4
 * instructions: these routines run on StrongARM (no bx) and on ARM11 (no barrier instructions;
 * the write-buffer drain is the CP15 barrier there).
 */
#include "asm.h"

	.arch	armv4

/* ARMv4-class descriptor attributes for RAM: bit 4, cacheable, bufferable, section. */
#define V4_RAM_ATTRIBUTES	0x1e

	.section .boot.mmu, "ax"

/*
 * mmu_v4_enable: section map, MMU, caches, write buffer, round-robin replacement.
 * in:  kernel_address; destroys r0-r3, r5, r6, r10, r11, flags
 */
func mmu_v4_enable
	mov	r11, lr
	mov	r0, #V4_RAM_ATTRIBUTES
	bl	build_section_map
	mov	r3, r0
	mov	r0, #0
	mcr	DRAIN_WB(r0)
	mcr	TLBIALL(r0)			@ instruction and data TLBs
	mrc	SCTLR(r0)
	orr	r0, r0, #(SCTLR_P | SCTLR_D)
	orr	r0, r0, #(SCTLR_I | SCTLR_RR)
	bl	mmu_enable_common
	mov	r0, #0
	mcr	TLBIALL(r0)
	mov	pc, r11
endfunc mmu_v4_enable

/*
 * mmu_v6_enable: alignment checking off and the unaligned access model on, then all of
 * mmu_v4_enable.  in: kernel_address; destroys r0-r3, r5, r6, r10, r11, flags
 */
func mmu_v6_enable
	mrc	SCTLR(r0)
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	mcr	SCTLR(r0)
	b	mmu_v4_enable
endfunc mmu_v6_enable

/*
 * fa526_enable: section map, MMU, caches, write buffer.
 * in:  kernel_address; destroys r0-r3, r5, r6, r10, r11, flags
 */
func fa526_enable
	mov	r11, lr
	mov	r0, #V4_RAM_ATTRIBUTES
	bl	build_section_map
	mov	r3, r0
	mov	r0, #0
	mcr	IDCIALL(r0)
	mcr	DRAIN_WB(r0)
	mcr	TLBIALL(r0)
	mrc	SCTLR(r0)
	orr	r0, r0, #SCTLR_I
	bl	mmu_enable_common
	mov	r0, #0
	mcr	TLBIALL(r0)
	mov	pc, r11
endfunc fa526_enable

	.section .boot.cache.ops, "ax"

/*
 * mmu_v4_disable: MMU, data cache and write buffer off; caches and TLBs invalidated.  Whatever
 * the data cache still holds is discarded: the caller cleans first.
 * destroys r0
 */
func mmu_v4_disable
	mrc	SCTLR(r0)
	bic	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	IDCIALL(r0)
	mcr	TLBIALL(r0)
	mov	pc, lr
endfunc mmu_v4_disable

/*
 * mmu_v4_flush: write the data cache back by reading twice its size of the image's own code
 * and data, then invalidate the caches and drain the write buffer.  Nothing while
 * caches_deferred_flag is set.
 * in:  r6 = main ID, kernel_address; destroys r0-r3, r5, flags
 *
 * The reads run from this routine rounded down to 64 bytes up to 1 KiB << size (x 1.5 with M)
 * by the line length, or EVICTION_READ_SPAN by 32 bytes without a cache type register.  They
 * stop at the data section: up to there (code, read-only data, payload, zero fill) lies memory
 * that the decompressor never writes, so every read misses and takes a line.  The global offset
 * table, BSS, stack and heap behind it are written: reading them would hit lines already in the
 * cache, evict nothing and leave dirty kernel lines behind.  The image keeps at least
 * EVICTION_READ_SPAN bytes from this routine to its data section (kovra.ld).
 */
func mmu_v4_flush
	tst	kernel_address, #CACHES_DEFERRED_FLAG
	movne	pc, lr
	mov	r1, #EVICTION_READ_SPAN		@ amount
	mov	r3, #32				@ stride
	mrc	CTR(r5)
	teq	r5, r6				@ no cache type register: it reads as the main ID
	beq	1f
	mov	r0, r5, lsr #18
	and	r0, r0, #7			@ data cache size field
	mov	r1, #1024
	mov	r1, r1, lsl r0
	tst	r5, #(1 << 14)			@ M: one and a half times
	addne	r1, r1, r1, lsr #1
	mov	r0, r5, lsr #12
	and	r0, r0, #3			@ line length field
	mov	r3, #8
	mov	r3, r3, lsl r0
1:	adr	r0, data_start_distance
	ldr	r2, data_start_distance
	add	r2, r2, r0			@ the data section
	adr	r0, mmu_v4_flush
	bic	r0, r0, #63			@ base
	sub	r2, r2, r0
	cmp	r1, r2
	movhi	r1, r2
	add	r1, r1, r0
2:	ldr	r2, [r0], r3
	cmp	r0, r1
	blo	2b
	mov	r0, #0
	mcr	ICIALLU(r0)
	mcr	DCIALL(r0)
	mcr	DRAIN_WB(r0)
	mov	pc, lr

data_start_distance:
	.word	__data_start - .
endfunc mmu_v4_flush

/*
 * mmu_v5tej_flush: test, clean and invalidate the data cache until no dirty line is left, then
 * invalidate the instruction cache and drain the write buffer.  Nothing while
 * caches_deferred_flag is set.
 * in:  kernel_address; destroys r0, flags
 */
func mmu_v5tej_flush
	tst	kernel_address, #CACHES_DEFERRED_FLAG
	movne	pc, lr
1:	mrc	DCTCI(APSR_nzcv)
	bne	1b				@ Z clear: dirty lines left
	mov	r0, #0
	mcr	ICIALLU(r0)
	mcr	DRAIN_WB(r0)
	mov	pc, lr
endfunc mmu_v5tej_flush

/*
 * mmu_v6_flush: clean and invalidate the whole data and unified caches, invalidate the
 * instruction cache, drain the write buffer; only the last two while caches_deferred_flag is set.
 * in:  kernel_address; destroys r0, flags
 */
func mmu_v6_flush
	mov	r0, #0
	tst	kernel_address, #CACHES_DEFERRED_FLAG
	mcreq	DCCIALL(r0)
	mcr	ICIALLU(r0)
	mcreq	UCCIALL(r0)
	mcr	DRAIN_WB(r0)
	mov	pc, lr
endfunc mmu_v6_flush

/*
 * fa526_flush: clean and invalidate the whole data cache, invalidate the instruction cache,
 * drain the write buffer.  Nothing while caches_deferred_flag is set.
 * in:  kernel_address; destroys r0, flags
 */
func fa526_flush
	tst	kernel_address, #CACHES_DEFERRED_FLAG
	movne	pc, lr
	mov	r0, #0
	mcr	DCCIALL(r0)
	mcr	ICIALLU(r0)
	mcr	DRAIN_WB(r0)
	mov	pc, lr
endfunc fa526_flush
