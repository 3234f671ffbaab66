/*
 * Test kernel: the entry and the few things that only assembly can do (coprocessor reads,
 * ending the emulator run).  Built for ARMv4 so that it runs on every core from StrongARM to
 * Cortex-A15: returns are `mov pc, lr`.
 */
#include <kovra/arm-asm.h>

/*
 * Entered at the first byte of the kernel with r0, r1, r2 as the boot image hands them over,
 * in SVC or HYP mode, MMU and data cache off.  Reads the CPSR first, clears BSS, takes the
 * stack at the top of BSS and goes on in kernel_main(r0, r1, r2, cpsr).  Never returns.
 */
	.section .text.entry, "ax"
func kernel_entry
	mrs	r3, cpsr
	adr	r4, bss_distances
	ldmia	r4, {r5, r6}
	add	r5, r5, r4			@ BSS start
	add	r6, r6, r4			@ BSS end = stack top
	mov	r7, #0
1:	cmp	r5, r6
	strlo	r7, [r5], #4
	blo	1b
	mov	sp, r6
	bl	kernel_main
2:	b	2b

bss_distances:
	.word	kernel_bss_start - bss_distances
	.word	kernel_bss_end - bss_distances
endfunc kernel_entry

	.text
/* Return r0 = MIDR. */
func read_midr
	mrc	MIDR(r0)
	mov	pc, lr
endfunc read_midr

/* Return r0 = SCTLR. */
func read_sctlr
	mrc	SCTLR(r0)
	mov	pc, lr
endfunc read_sctlr

/* Return r0 = DACR.  Only on a processor with an MMU. */
func read_dacr
	mrc	DACR(r0)
	mov	pc, lr
endfunc read_dacr

/* Return r0 = ID_MMFR0.  Only on a processor of the CPUID scheme. */
func read_id_mmfr0
	mrc	ID_MMFR0(r0)
	mov	pc, lr
endfunc read_id_mmfr0

/* Return r0 = HSCTLR.  Only in HYP mode. */
func read_hsctlr
	mrc	HSCTLR(r0)
	mov	pc, lr
endfunc read_hsctlr

/* Return r0 = HVBAR.  Only in HYP mode. */
func read_hvbar
	mrc	HVBAR(r0)
	mov	pc, lr
endfunc read_hvbar

/* r0 = struct hyp_registers to fill.  Only in HYP mode.  Destroys r1. */
func read_hyp_registers
	mrc	HCR(r1)
	str	r1, [r0, #0]
	mrc	HCPTR(r1)
	str	r1, [r0, #4]
	mrc	HSTR(r1)
	str	r1, [r0, #8]
	mrc	HDCR(r1)
	str	r1, [r0, #12]
	mrc	VPIDR(r1)
	str	r1, [r0, #16]
	mrc	VMPIDR(r1)
	str	r1, [r0, #20]
	mrc	MPIDR(r1)
	str	r1, [r0, #24]
	mrc	ID_PFR1(r1)
	ands	r1, r1, #0xf0000000		@ interrupt controller system registers
	str	r1, [r0, #28]
	moveq	pc, lr
	mrc	ICC_HSRE(r1)
	str	r1, [r0, #32]
	tst	r1, #1				@ SRE: the HYP control register is there
	mrcne	ICH_HCR(r1)
	moveq	r1, #0
	str	r1, [r0, #36]
	mov	pc, lr
endfunc read_hyp_registers

/*
 * Ends the emulator run with exit status 0: semihosting SYS_EXIT with "application exit"
 * (QEMU -semihosting-config enable=on,target=native).  Takes nothing; never returns.
 */
func end_run
	mov	r0, #0x18			@ SYS_EXIT
	ldr	r1, =0x20026			@ ADP_Stopped_ApplicationExit
	svc	0x123456
1:	b	1b
	.ltorg
endfunc end_run
