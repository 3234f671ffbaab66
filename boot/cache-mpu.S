/*
 * Caches and protection unit of the ARM740T (one unified cache, one register set) and of the
 * ARM940T and ARM946E-S (separate caches, data and instruction register sets).
 *
 * Enabling opens protection region 7 over the whole 4 GiB as cacheable, bufferable and fully
 * accessible, all other regions without access.  Every routine is entered by a branch from its
 * slot of cpu_cache_ops_table and returns to the caller of the entry point (cache.S says what
 * the calls keep).  No stack; ARMv4 instructions only.
 */
#include "asm.h"

	.arch	armv4

#define REGION_ALL_MEMORY	0x3f		/* base 0, size 2^32 (field 31), enabled */
#define REGION7_BIT		0x80		/* cacheable / bufferable bit of region 7 */
#define REGION7_FULL_ACCESS	0xc000		/* access permissions 0b11 for region 7 */

	.section .boot.mmu, "ax"

/*
 * mpu_v4_enable: region 7 on both sides, caches, write buffer, protection unit.
 * destroys r0
 */
func mpu_v4_enable
	mov	r0, #REGION_ALL_MEMORY
	mcr	MPU_REGION7(r0)
	mcr	MPU_REGION7_I(r0)
	mov	r0, #REGION7_BIT
	mcr	MPU_CACHEABLE(r0)
	mcr	MPU_CACHEABLE_I(r0)
	mcr	MPU_BUFFERABLE(r0)
	mov	r0, #REGION7_FULL_ACCESS
	mcr	MPU_ACCESS_I(r0)
	mcr	MPU_ACCESS(r0)
	mov	r0, #0
	mcr	DRAIN_WB(r0)
	mcr	ICIALLU(r0)
	mcr	DCIALL(r0)
	mrc	SCTLR(r0)
	orr	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D)
	orr	r0, r0, #SCTLR_I
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	ICIALLU(r0)
	mcr	DCIALL(r0)
	mov	pc, lr
endfunc mpu_v4_enable

/*
 * mpu_v3_enable: region 7 of the unified set, cache, write buffer, protection unit.
 * destroys r0
 */
func mpu_v3_enable
	mov	r0, #REGION_ALL_MEMORY
	mcr	MPU_REGION7(r0)
	mov	r0, #REGION7_BIT
	mcr	MPU_CACHEABLE(r0)
	mcr	MPU_BUFFERABLE(r0)
	mov	r0, #REGION7_FULL_ACCESS
	mcr	MPU_ACCESS(r0)
	mov	r0, #0
	mcr	MPU_UCIALL(r0)
	mrc	SCTLR(r0)
	orr	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	MPU_UCIALL(r0)
	mov	pc, lr
endfunc mpu_v3_enable

	.section .boot.cache.ops, "ax"

/*
 * mpu_v4_disable: protection unit, data cache and write buffer off; write buffer drained,
 * caches invalidated (the caller cleans first).  destroys r0
 */
func mpu_v4_disable
	mrc	SCTLR(r0)
	bic	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	DRAIN_WB(r0)
	mcr	DCIALL(r0)
	mcr	ICIALLU(r0)
	mov	pc, lr
endfunc mpu_v4_disable

/*
 * mpu_v3_disable: protection unit, cache and write buffer off; unified cache invalidated
 * (the caller cleans first).  destroys r0
 */
func mpu_v3_disable
	mrc	SCTLR(r0)
	bic	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	MPU_UCIALL(r0)
	mov	pc, lr
endfunc mpu_v3_disable

/*
 * mpu_v4_flush: clean and invalidate every data-cache entry by index (segments 7..0, indices
 * 63..0 within each), invalidate the instruction cache, drain the write buffer.  Nothing while
 * caches_deferred_flag is set.
 * in:  kernel_address; destroys r0, r1, flags
 */
func mpu_v4_flush
	tst	kernel_address, #CACHES_DEFERRED_FLAG
	movne	pc, lr
	mov	r1, #(7 << 5)			@ segment in bits 7..5
1:	orr	r0, r1, #(63 << 26)		@ index in bits 31..26
2:	mcr	MPU_DCCI_INDEX(r0)
	subs	r0, r0, #(1 << 26)
	bcs	2b				@ down to index 0
	subs	r1, r1, #(1 << 5)
	bcs	1b				@ down to segment 0
	mov	r0, #0
	mcr	ICIALLU(r0)
	mcr	DRAIN_WB(r0)
	mov	pc, lr
endfunc mpu_v4_flush

/*
 * mpu_v3_flush: invalidate the unified cache (write-through: nothing to write back).  Nothing
 * while caches_deferred_flag is set.
 * in:  kernel_address; destroys r0, flags
 */
func mpu_v3_flush
	tst	kernel_address, #CACHES_DEFERRED_FLAG
	movne	pc, lr
	mov	r0, #0
	mcr	MPU_UCIALL(r0)
	mov	pc, lr
endfunc mpu_v3_flush
