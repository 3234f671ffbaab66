/*
 * What every ARM assembly file of the project shares: routine brackets, coprocessor-15 register
 * and operation names, system control register bits and processor-mode values.  The start-up
 * code's own definitions (its register homes, the HYP stub's call codes) are in boot/asm.h.
 * Assembly only.
 */
#ifndef KOVRA_ARM_ASM_H
#define KOVRA_ARM_ASM_H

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
#define ID_ISAR4(rt)	p15, 0, rt, c0, c2, 4
#define SCTLR(rt)	p15, 0, rt, c1, c0, 0	/* system control */
#define TTBR0(rt)	p15, 0, rt, c2, c0, 0
#define TTBCR(rt)	p15, 0, rt, c2, c0, 2
#define DACR(rt)	p15, 0, rt, c3, c0, 0
#define VBAR(rt)	p15, 0, rt, c12, c0, 0	/* vector base (ARMv7 with the security extensions) */
#define ICIALLU(rt)	p15, 0, rt, c7, c5, 0	/* invalidate the whole instruction cache */
#define CP15ISB(rt)	p15, 0, rt, c7, c5, 4	/* instruction barrier (ARMv6/v7) */
#define BPIALL(rt)	p15, 0, rt, c7, c5, 6	/* invalidate all branch predictors */
#define CP15DSB(rt)	p15, 0, rt, c7, c10, 4	/* data barrier (ARMv6/v7), drain write buffer (ARMv4/v5) */
#define DCCIMVAC(rt)	p15, 0, rt, c7, c14, 1	/* clean+invalidate data line by address to PoC */
#define TLBIALL(rt)	p15, 0, rt, c8, c7, 0	/* invalidate the whole unified TLB */

/* Cache operations of the ARMv4, ARMv5 and ARMv6 cores. */
#define DRAIN_WB(rt)	p15, 0, rt, c7, c10, 4	/* drain the write buffer (= CP15DSB) */
#define IDCIALL(rt)	p15, 0, rt, c7, c7, 0	/* invalidate instruction and data caches */
#define DCIALL(rt)	p15, 0, rt, c7, c6, 0	/* invalidate the whole data cache */
#define DCCIALL(rt)	p15, 0, rt, c7, c14, 0	/* clean+invalidate the whole data cache */
#define UCCIALL(rt)	p15, 0, rt, c7, c15, 0	/* clean+invalidate the whole unified cache */
#define DCTCI(rt)	p15, 0, rt, c7, c14, 3	/* test, clean+invalidate data cache (rt = APSR_nzcv) */

/* Protection-unit cores: ARM740T (one unified set) and ARM940T/ARM946E-S (data and instruction
 * sets).  The data-side names stand for the unified set on the ARM740T. */
#define MPU_CACHEABLE(rt)	p15, 0, rt, c2, c0, 0	/* cacheable bit per region, data */
#define MPU_CACHEABLE_I(rt)	p15, 0, rt, c2, c0, 1	/* cacheable bit per region, instruction */
#define MPU_BUFFERABLE(rt)	p15, 0, rt, c3, c0, 0	/* write-buffer bit per region */
#define MPU_ACCESS(rt)		p15, 0, rt, c5, c0, 0	/* access permissions, 2 bits per region, data */
#define MPU_ACCESS_I(rt)	p15, 0, rt, c5, c0, 1	/* access permissions, instruction */
#define MPU_REGION7(rt)		p15, 0, rt, c6, c7, 0	/* region 7 base and size, data */
#define MPU_REGION7_I(rt)	p15, 0, rt, c6, c7, 1	/* region 7 base and size, instruction */
#define MPU_DCCI_INDEX(rt)	p15, 0, rt, c7, c14, 2	/* clean+invalidate data entry by index */
#define MPU_UCIALL(rt)		p15, 0, rt, c7, c0, 0	/* ARM740T: invalidate the unified cache */

/* System control register bits that the cache routines change. */
#define SCTLR_M		(1 << 0)	/* MMU or protection unit */
#define SCTLR_A		(1 << 1)	/* alignment fault checking */
#define SCTLR_C		(1 << 2)	/* data or unified cache */
#define SCTLR_W		(1 << 3)	/* write buffer */
#define SCTLR_P		(1 << 4)	/* 32-bit exception handlers (ARMv4/v5) */
#define SCTLR_D		(1 << 5)	/* 32-bit data addresses (ARMv4/v5) */
#define SCTLR_CP15BEN	(1 << 5)	/* CP15 barrier operations enabled (ARMv7) */
#define SCTLR_I		(1 << 12)	/* instruction cache */
#define SCTLR_RR	(1 << 14)	/* round-robin cache replacement */
#define SCTLR_U		(1 << 22)	/* unaligned access model (ARMv6) */
#define SCTLR_TRE	(1 << 28)	/* TEX remap */

/* HYP-mode registers (opc1 = 4) and the virtualization identity registers. */
#define VPIDR(rt)	p15, 4, rt, c0, c0, 0
#define VMPIDR(rt)	p15, 4, rt, c0, c0, 5
#define HSCTLR(rt)	p15, 4, rt, c1, c0, 0
#define HCR(rt)		p15, 4, rt, c1, c1, 0
#define HDCR(rt)	p15, 4, rt, c1, c1, 1
#define HCPTR(rt)	p15, 4, rt, c1, c1, 2
#define HSTR(rt)	p15, 4, rt, c1, c1, 3
#define HTCR(rt)	p15, 4, rt, c2, c0, 2	/* HYP translation control */
#define HTTBR(lo, hi)	p15, 4, lo, hi, c2	/* HYP translation table base, mcrr/mrrc */
#define TLBIALLH(rt)	p15, 4, rt, c8, c7, 0	/* invalidate the HYP TLB entries */
#define HMAIR0(rt)	p15, 4, rt, c10, c2, 0	/* HYP memory attributes 0..3 */
#define HVBAR(rt)	p15, 4, rt, c12, c0, 0
#define ICC_HSRE(rt)	p15, 4, rt, c12, c9, 5	/* interrupt controller: HYP system-register enable */
#define ICH_HCR(rt)	p15, 4, rt, c12, c11, 0	/* interrupt controller: HYP control */

/* HYP system control register bits. */
#define HSCTLR_M	(1 << 0)	/* HYP MMU */
#define HSCTLR_C	(1 << 2)	/* HYP data cache */
#define HSCTLR_CP15BEN	(1 << 5)	/* CP15 barrier operations enabled in HYP mode */
#define HSCTLR_TE	(1 << 30)	/* HYP exceptions in Thumb state */
#define HSCTLR_RES1	0x30c50818	/* bits 29:28, 23:22, 18, 16, 11, 4:3 read as one */
/* HCPTR bits 13:12 and 9:0 (traps of coprocessors that do not exist) read as one. */
#define HCPTR_RES1	0x000033ff

/* CPSR fields. */
#define MODE_MASK	0x1f
#define USR_MODE	0x10
#define SVC_MODE	0x13
#define HYP_MODE	0x1a
#define PSR_A_BIT	0x100
#define PSR_I_BIT	0x80
#define PSR_F_BIT	0x40
#define PSR_T_BIT	0x20

#endif
