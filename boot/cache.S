/*
 * Cache and MMU entry points and their per-processor dispatch.
 *
 * The start-up code never touches caches, write buffer, MMU or protection unit itself: it calls
 * caches_enable, caches_disable and caches_clean_range.  Each names one slot of a row of
 * cpu_cache_ops_table; cpu_cache_dispatch reads the main ID register, finds the first row that
 * matches it and executes the row's slot, which is a branch to the routine of that processor
 * family or a return.  The link register is never touched on the way, so the routine returns
 * straight to the caller of the entry point.
 *
 * No stack; kept: kernel_address (with caches_deferred_flag), machine_type,
 * device_tree_address, sp, SPSR, mode and masks, and relocation_offset across
 * caches_clean_range and caches_disable.  Lost: r0-r3, r5, r6, r10-r12, the flags, and
 * r9 across caches_enable.
 *
 * Everything here runs on every family from ARMv4 on: no bx, no instruction newer than ARMv4.
 */
#include "asm.h"

	.arch	armv4

/* Slot offsets within a row: match and mask first, then one instruction per operation. */
#define SLOT_ENABLE	8
#define SLOT_DISABLE	12
#define SLOT_CLEAN	16
#define ROW_SIZE	20

	.section .boot.cache, "ax"

/*
 * cpu_cache_dispatch: continue in slot r3 of the first row that matches the main ID.
 * in:  r3 = slot offset; r0 = start and r2 = end for the clean slot; lr = the caller's return
 * out: r6 = main ID register (the ARMv4 clean compares the cache type register with it)
 * destroys r1, r10, r12, flags; never returns by itself
 */
func cpu_cache_dispatch
	adr	r12, cpu_cache_ops_table
	mrc	MIDR(r6)
1:	ldmia	r12, {r1, r10}			@ match, mask
	eor	r1, r1, r6
	tst	r1, r10
	addeq	pc, r12, r3			@ the row's slot
	add	r12, r12, #ROW_SIZE
	b	1b				@ the last row matches every processor
endfunc cpu_cache_dispatch

/* One slot: a branch to the family's routine, or "-" for a return. */
	.macro	cache_slot routine
	.ifc	\routine, -
	mov	pc, lr
	.else
	b	\routine
	.endif
	.endm

	.macro	cache_row match, mask, enable, disable, clean
	.word	\match, \mask
	cache_slot \enable
	cache_slot \disable
	cache_slot \clean
	.endm

/*
 * The processors, searched in this order; the first row whose masked main ID bits equal its
 * match value wins.  Main ID fields: implementer [31:24], variant [23:20], architecture
 * [19:16], part [15:4], revision [3:0].
 */
	.globl	cpu_cache_ops_table
	.type	cpu_cache_ops_table, %object
cpu_cache_ops_table:
	@         match       mask        enable          disable         clean
	cache_row 0x41000000, 0xff00f000, -,              -,              -		@ ARM, pre-ARM7
	cache_row 0x41007000, 0xfff8fe00, -,              -,              -		@ ARM7 ARMv3 parts
	cache_row 0x41807200, 0xffffff00, mmu_v4_enable,  mmu_v4_disable, -		@ ARM720T
	cache_row 0x41007400, 0xff00ff00, mpu_v3_enable,  mpu_v3_disable, mpu_v3_flush	@ ARM740T
	cache_row 0x41009400, 0xff00ff00, mpu_v4_enable,  mpu_v4_disable, mpu_v4_flush	@ ARM940T, ARM946E-S
	cache_row 0x41069260, 0xff0ffff0, mmu_v4_enable,  mmu_v4_disable, mmu_v5tej_flush	@ ARM926EJ-S
	cache_row 0x00007000, 0x0000f000, -,              -,              -		@ other ARM7
	cache_row 0x4401a100, 0xffffffe0, mmu_v4_enable,  mmu_v4_disable, mmu_v4_flush	@ SA-110, SA-1100
	cache_row 0x6901b110, 0xfffffff0, mmu_v4_enable,  mmu_v4_disable, mmu_v4_flush	@ SA-1110
	cache_row 0x56056900, 0xffffff00, mmu_v4_enable,  mmu_v4_disable, mmu_v4_flush	@ Marvell 0x69x
	cache_row 0x56158000, 0xfffff000, mmu_v4_enable,  mmu_v4_disable, mmu_v5tej_flush	@ Marvell 0x8xx
	cache_row 0x56050000, 0xff0f0000, mmu_v4_enable,  mmu_v4_disable, mmu_v5tej_flush	@ Marvell ARMv5TE
	cache_row 0x66015261, 0xff01fff1, fa526_enable,   mmu_v4_disable, fa526_flush	@ FA526
	cache_row 0x00020000, 0x000f0000, mmu_v4_enable,  mmu_v4_disable, mmu_v4_flush	@ ARMv4T
	cache_row 0x00050000, 0x000f0000, mmu_v4_enable,  mmu_v4_disable, mmu_v4_flush	@ ARMv5TE
	cache_row 0x00060000, 0x000f0000, mmu_v4_enable,  mmu_v4_disable, mmu_v5tej_flush	@ ARMv5TEJ
	cache_row 0x0007b000, 0x000ff000, mmu_v6_enable,  mmu_v4_disable, mmu_v6_flush	@ ARM11, ARMv6
	cache_row 0x000f0000, 0x000f0000, mmu_v7_enable,  mmu_v7_disable, mmu_v7_flush	@ CPUID scheme
	cache_row 0x00000000, 0x00000000, -,              -,              -		@ everything else
	.size	cpu_cache_ops_table, . - cpu_cache_ops_table

/*
 * caches_enable: MMU or protection unit, caches and write buffer on for the running processor.
 * in:  kernel_address (flag clear; page_directory goes 16 KiB below it)
 */
func caches_enable
	mov	r3, #SLOT_ENABLE
	b	cpu_cache_dispatch
endfunc caches_enable

/* caches_disable: MMU or protection unit and data cache off; the instruction cache stays. */
func caches_disable
	mov	r3, #SLOT_DISABLE
	b	cpu_cache_dispatch
endfunc caches_disable

/*
 * caches_clean_range: write the data cache back over [r0, r1) and invalidate the instruction
 * cache; nothing of the data cache while caches_deferred_flag is set.
 * in:  r0 = start, r1 = end (exclusive), kernel_address
 */
func caches_clean_range
	mov	r2, r1				@ the dispatcher reuses r1
	mov	r3, #SLOT_CLEAN
	b	cpu_cache_dispatch
endfunc caches_clean_range
