/*
 * The identity section map of the MMU cores and the common MMU switch of the ARMv4-class cores.
 *
 * page_directory: 4,096 first-level section descriptors (16 KiB), one per MiB, each mapping its
 * MiB to itself with full access in domain 0.  It lies at kernel_address - 16 KiB rounded down
 * to 16 KiB.  The RAM window, 256 MiB from the directory rounded down to 256 KiB (and never past
 * 4 GiB), gets the caller's attributes; every other section is uncached and carries bit 4 (which
 * is execute-never on ARMv7).  The sections of the running code always get the caller's
 * attributes, wherever they lie.
 *
 * Runs with the MMU off, on every MMU family from ARMv4 on.
 */
#include "asm.h"

	.arch	armv4

#define SECTION_SIZE		0x100000
#define SECTION_FULL_ACCESS	0xc00		/* AP = 0b11, domain 0 */
#define SECTION_OUTSIDE		0x12		/* bit 4 (XN on ARMv7), section, neither C nor B */
#define SECTION_BUFFERABLE	0x4
#define RAM_WINDOW_SIZE		0x10000000	/* 256 MiB */

	.section .boot.mmu, "ax"

/*
 * build_section_map: write page_directory.
 * in:  r0 = attribute set for RAM (descriptor bits 4..1, section type included), kernel_address
 * out: r0 = page_directory
 * keeps r4, r7-r9, r11, r12, sp, lr; destroys r1-r3, r5, r6, r10, flags
 */
func build_section_map
	sub	r3, kernel_address, #PAGE_DIR_SIZE
	mov	r3, r3, lsr #14
	mov	r3, r3, lsl #14			@ page_directory (bit 0 of kernel_address drops)
	mov	r5, r3, lsr #18
	mov	r5, r5, lsl #18			@ RAM window start

	/* Entry i maps section base B = i MiB: RAM when window start <= B < window start +
	 * 256 MiB; B - window start cannot wrap for B >= window start, so a window in the top
	 * 256 MiB simply ends at 4 GiB. */
	mov	r1, #0				@ B
	mov	r2, r3
1:	subs	r6, r1, r5
	movlo	r6, #RAM_WINDOW_SIZE		@ below the window: outside
	cmp	r6, #RAM_WINDOW_SIZE
	orr	r10, r1, #SECTION_FULL_ACCESS
	orrlo	r10, r10, r0
	orrhs	r10, r10, #SECTION_OUTSIDE
	str	r10, [r2], #4
	adds	r1, r1, #SECTION_SIZE
	bcc	1b				@ up to the last MiB

	/* The running code: from the section of the start-up's first instruction to the section
	 * after this routine's own, so that the code keeps running (cached, and executable on
	 * ARMv7) once the MMU is on even when it lies outside the window or straddles a MiB.
	 * Nothing follows the last MiB of the address space. */
	adr	r1, code_start_distance
	ldr	r2, code_start_distance
	add	r2, r2, r1			@ boot_entry
	mov	r2, r2, lsr #20			@ first code section
	adr	r1, build_section_map
	mov	r1, r1, lsr #20
	add	r1, r1, #1			@ the section after this code's own
	cmp	r1, #4096
	subeq	r1, r1, #1
	orr	r10, r0, #SECTION_FULL_ACCESS
	orr	r10, r10, #SECTION_BUFFERABLE
2:	orr	r6, r10, r2, lsl #20
	str	r6, [r3, r2, lsl #2]
	add	r2, r2, #1
	cmp	r2, r1
	bls	2b

	mov	r0, r3
	mov	pc, lr

code_start_distance:
	.word	boot_entry - .
endfunc build_section_map

/*
 * mmu_enable_common: turn the MMU on over page_directory with every domain a manager.
 * in:  r0 = SCTLR value prepared by the caller, r3 = page_directory
 * destroys r0, r1
 */
func mmu_enable_common
	orr	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	TTBR0(r3)
	mvn	r1, #0
	mcr	DACR(r1)			@ all domains manager: no permission checks
	b	1f
	/* The switch, the read-back and the return lie in one 32-byte block, and the return
	 * waits for the read: it subtracts the value read shifted right by 32, that is 0. */
	.balign	32
1:	mcr	SCTLR(r0)
	mrc	SCTLR(r0)
	sub	pc, lr, r0, lsr #32
endfunc mmu_enable_common
