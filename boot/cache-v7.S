/*
 * Caches and MMU of the processors identified through the CPUID scheme: every ARMv7 core and the
 * later ARM11 cores (ARM1176, ARM11 MPCore).
 *
 * Every routine is entered by a branch from its slot of cpu_cache_ops_table and returns to the
 * caller of the entry point (cache.S says what the calls keep).  No stack.  The ARM11 cores have
 * no barrier instructions, so the barriers are the CP15 operations, which an ARMv7 core accepts
 * once SCTLR.CP15BEN is set.
 */
#include "asm.h"

	.arch	armv4

/* ARMv7 descriptor attributes for RAM: write-back cacheable, executable, section. */
#define V7_RAM_ATTRIBUTES	0x0e

/*
 * SCTLR.CP15BEN on, so that the CP15 barriers work on ARMv7.  The change takes effect at an
 * instruction barrier: the ISB instruction where ID_ISAR4 says the core has the barrier
 * instructions (ARMv7), else the CP15 operation (ARM11, which has no CP15BEN to depend on).
 * Uses \tmp.
 */
	.macro	cp15_barriers_on tmp
	mrc	SCTLR(\tmp)
	tst	\tmp, #SCTLR_CP15BEN
	bne	1001f
	orr	\tmp, \tmp, #SCTLR_CP15BEN
	mcr	SCTLR(\tmp)
	mrc	ID_ISAR4(\tmp)
	tst	\tmp, #0xf0000			@ barrier instructions
	moveq	\tmp, #0
	mcreq	CP15ISB(\tmp)
	beq	1001f
	.inst	0xf57ff06f			@ isb sy
1001:
	.endm

	.section .boot.mmu, "ax"

/*
 * mmu_v7_enable: with a virtual memory system the section map, short-descriptor translation
 * through TTBR0 and the MMU; in any case the caches and the other control bits.
 * in:  kernel_address; destroys r0-r3, r5, r6, r10-r12, flags
 */
func mmu_v7_enable
	mov	r11, lr
	cp15_barriers_on r0
	mrc	ID_MMFR0(r12)
	ands	r12, r12, #0xf			@ VMSA support: non-zero with an MMU
	beq	1f
	mov	r0, #V7_RAM_ATTRIBUTES
	bl	build_section_map
	mov	r3, r0
1:	mov	r0, #0
	mcr	CP15DSB(r0)
	teq	r12, #0
	mcrne	TLBIALL(r0)

	mrc	SCTLR(r0)
	bic	r0, r0, #SCTLR_TRE
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #(SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN)
	orr	r0, r0, #(SCTLR_I | SCTLR_RR)
	orr	r0, r0, #SCTLR_U
	teq	r12, #0
	beq	2f
	orr	r0, r0, #SCTLR_M
	mrc	TTBCR(r1)
	bic	r1, r1, #(1 << 31)		@ EAE: short descriptors
	bic	r1, r1, #0x17			@ PD0, N: TTBR0 walks the whole space
	mcr	TTBR0(r3)
	mvn	r2, #2				@ 0xfffffffd: domain 0 client, 1-15 manager
	mcr	DACR(r2)
	mcr	TTBCR(r1)
2:	mov	r1, #0
	mcr	CP15ISB(r1)
	mcr	SCTLR(r0)
	mrc	SCTLR(r0)
	mcr	CP15ISB(r1)
	mov	pc, r11
endfunc mmu_v7_enable

	.section .boot.cache.ops, "ax"

/*
 * mmu_v7_disable: MMU and data cache off; TLB and branch predictor invalidated.  The
 * instruction cache stays as it was.
 * destroys r0
 */
func mmu_v7_disable
	mrc	SCTLR(r0)
	bic	r0, r0, #(SCTLR_M | SCTLR_C)
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	TLBIALL(r0)
	mcr	BPIALL(r0)
	mcr	CP15DSB(r0)
	mcr	CP15ISB(r0)
	mov	pc, lr
endfunc mmu_v7_disable

/*
 * mmu_v7_flush: clean and invalidate the data cache over [r0, r2) line by line, or whole where
 * ID_MMFR1 offers whole-cache operations; then invalidate the instruction cache.  While
 * caches_deferred_flag is set only the instruction cache and the barriers.  An empty range
 * (start = end) cleans no line; the walk ends at the line of the last byte even when that is
 * the top line of the address space.
 * in:  r0 = start, r2 = end (exclusive), kernel_address; destroys r0-r3, flags
 */
func mmu_v7_flush
	cp15_barriers_on r1
	tst	kernel_address, #CACHES_DEFERRED_FLAG
	bne	2f
	mrc	ID_MMFR1(r1)
	tst	r1, #0xf0000			@ L1 Harvard cache, whole-cache operations
	movne	r1, #0
	mcrne	DCCIALL(r1)
	bne	2f
	teq	r0, r2
	beq	2f
	mrc	CTR(r1)
	mov	r1, r1, lsr #16
	and	r1, r1, #0xf			@ DminLine: log2 of the line in words
	mov	r3, #4
	mov	r3, r3, lsl r1			@ line
	sub	r1, r3, #1
	bic	r0, r0, r1			@ first line
	sub	r2, r2, #1
	bic	r2, r2, r1			@ line of the last byte
1:	mcr	DCCIMVAC(r0)
	teq	r0, r2
	add	r0, r0, r3
	bne	1b
2:	mov	r0, #0
	mcr	CP15DSB(r0)
	mcr	ICIALLU(r0)
	mcr	CP15DSB(r0)
	mcr	CP15ISB(r0)
	mov	pc, lr
endfunc mmu_v7_flush
