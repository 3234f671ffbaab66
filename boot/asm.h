/*
 * Shared definitions of the start-up assembly: routine brackets, coprocessor-15 register and
 * operation names, processor-mode values and the registers that hold the start-up state.
 */
#ifndef KOVRA_BOOT_ASM_H
#define KOVRA_BOOT_ASM_H

	.syntax	unified
	.arm

/* func name / endfunc name: one global ARM routine. */
	.macro	func name
	.globl	\name
	.type	\name, %function
\name:
	.endm

	.macro	endfunc name
	.size	\name, . - \name
	.endm

/* Local routine (not exported). */
	.macro	lfunc name
	.type	\name, %function
\name:
	.endm

/*
 * Coprocessor-15 registers and operations, as operands of mrc/mcr:
 *	mrc	SCTLR(r0)		@ read the system control register
 *	mcr	DCCIMVAC(r1)		@ clean and invalidate one data-cache line by address
 * Registers named by the architecture, and the older cores' operations by (CRn, CRm, opc2).
 */
#define MIDR(rt)	p15, 0, rt, c0, c0, 0	/* main ID */
#define CTR(rt)		p15, 0, rt, c0, c0, 1	/* cache type */
#define MPIDR(rt)	p15, 0, rt, c0, c0, 5	/* multiprocessor affinity */
#define ID_PFR1(rt)	p15, 0, rt, c0, c1, 1
#define ID_MMFR0(rt)	p15, 0, rt, c0, c1, 4
#define ID_MMFR1(rt)	p15, 0, rt, c0, c1, 5
#define SCTLR(rt)	p15, 0, rt, c1, c0, 0	/* system control */
#define TTBR0(rt)	p15, 0, rt, c2, c0, 0
#define TTBCR(rt)	p15, 0, rt, c2, c0, 2
#define DACR(rt)	p15, 0, rt, c3, c0, 0
#define ICIALLU(rt)	p15, 0, rt, c7, c5, 0	/* invalidate the whole instruction cache */
#define CP15ISB(rt)	p15, 0, rt, c7, c5, 4	/* instruction barrier (ARMv6/v7) */
#define BPIALL(rt)	p15, 0, rt, c7, c5, 6	/* invalidate all branch predictors */
#define CP15DSB(rt)	p15, 0, rt, c7, c10, 4	/* data barrier (ARMv6/v7), drain write buffer (ARMv4/v5) */
#define DCCIMVAC(rt)	p15, 0, rt, c7, c14, 1	/* clean+invalidate data line by address to PoC */
#define TLBIALL(rt)	p15, 0, rt, c8, c7, 0	/* invalidate the whole unified TLB */

/* HYP-mode registers (opc1 = 4) and the virtualization identity registers. */
#define VPIDR(rt)	p15, 4, rt, c0, c0, 0
#define VMPIDR(rt)	p15, 4, rt, c0, c0, 5
#define HSCTLR(rt)	p15, 4, rt, c1, c0, 0
#define HCR(rt)		p15, 4, rt, c1, c1, 0
#define HDCR(rt)	p15, 4, rt, c1, c1, 1
#define HCPTR(rt)	p15, 4, rt, c1, c1, 2
#define HSTR(rt)	p15, 4, rt, c1, c1, 3
#define HVBAR(rt)	p15, 4, rt, c12, c0, 0
#define ICC_HSRE(rt)	p15, 4, rt, c12, c9, 5	/* interrupt controller: HYP system-register enable */
#define ICH_HCR(rt)	p15, 4, rt, c12, c11, 0	/* interrupt controller: HYP control */

/* CPSR fields. */
#define MODE_MASK	0x1f
#define USR_MODE	0x10
#define SVC_MODE	0x13
#define HYP_MODE	0x1a
#define PSR_A_BIT	0x100
#define PSR_I_BIT	0x80
#define PSR_F_BIT	0x40
#define PSR_T_BIT	0x20

/* Hypervisor-call codes of the HYP stub. */
#define HYP_CALL_SET_VECTORS	0
#define HYP_CALL_RESTART	1
#define HYP_STUB_BAD_CALL	0x0badca11

/* Layout constants shared with the extension table. */
#define KERNEL_TEXT_OFFSET	0x8000
#define HEAP_SIZE		0x10000
#define STACK_SIZE		0x1000
#define PAGE_DIR_SIZE		0x4000
#define RAM_GUESS_ALIGN		0x08000000	/* 128 MiB */

/*
 * Homes of the start-up state, from the first instruction up to the hand-over.  They lie in
 * registers that the procedure call standard keeps across calls, so the compiled routines
 * called on the way (RAM start, decoding) keep them; the hand-written routines say what
 * they keep.
 *
 *	kernel_address		r4	bit 0: caches_deferred_flag
 *	decompressed_size	r5
 *	image_data_end		r6
 *	machine_type		r7
 *	device_tree_address	r8
 *	relocation_offset	r9	(boot_cpsr before the switch to SVC mode)
 *	sp			stack_top
 * boot_mode lives in the SPSR of the mode the sequence runs in.
 */
#define CACHES_DEFERRED_FLAG	1

	kernel_address		.req	r4
	decompressed_size	.req	r5
	image_data_end		.req	r6
	machine_type		.req	r7
	device_tree_address	.req	r8
	relocation_offset	.req	r9
	boot_cpsr		.req	r9

#endif
