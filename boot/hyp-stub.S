/*
 * HYP-mode stub.  A boot loader may enter the image in HYP mode; the start-up code runs in SVC
 * mode and enters the kernel in HYP mode again.  The stub gives HYP mode a neutral setting,
 * and its vector table takes the hypervisor calls that the SVC-mode code makes to move the HYP
 * vector base (when the image relocates itself, and at the hand-over) or to continue at an
 * address in HYP mode.
 *
 * Hypervisor call (HVC, any immediate) from SVC mode: r0 = call code, r1 = argument.
 *	HYP_CALL_SET_VECTORS	HVBAR = r1; r0 = 0
 *	HYP_CALL_RESTART	continue at r1 in HYP mode; no return
 *	anything else		r0 = HYP_STUB_BAD_CALL
 * Every other register comes back unchanged.
 */
#include "asm.h"

	.arch	armv7-a
	.arch_extension virt

#define HDCR_HPMN_MASK	0x1f
#define SCTLR_ITD	(1 << 7)
#define SCTLR_SED	(1 << 8)
#define SCTLR_WXN	(1 << 19)
#define SCTLR_UWXN	(1 << 20)
#define ID_PFR1_GIC_MASK	0xf0000000	/* interrupt controller system-register interface */
#define ICC_HSRE_SRE	(1 << 0)
#define ICC_HSRE_ENABLE	(1 << 3)

	.section .boot.hyp, "ax"

/*
 * hyp_stub_setup: in HYP mode, install the stub and make HYP mode neutral: no traps, no
 * virtualization feature, HYP MMU and caches off, the real identification registers seen from
 * SVC mode, the interrupt controller's system registers usable.  Outside HYP mode it changes
 * nothing but r4.  Runs before anything else of the start-up: no stack, no memory.
 * in:       nothing
 * keeps:    r0-r3, r5-r8, boot_cpsr (r9), r10-r12, sp, lr
 * destroys: r4 (kernel_address's home), the flags
 * No barrier: the caller leaves HYP mode by an exception return right after, which makes the
 * new settings take effect.
 */
func hyp_stub_setup
	mrs	r4, cpsr
	and	r4, r4, #MODE_MASK
	teq	r4, #HYP_MODE
	movne	pc, lr

	adr	r4, hyp_stub_vector_table
	mcr	HVBAR(r4)

	mov	r4, #0				@ no trap, no virtualization feature
	mcr	HCR(r4)
	mcr	HSTR(r4)
	movw	r4, #HCPTR_RES1
	mcr	HCPTR(r4)

	movw	r4, #:lower16:HSCTLR_RES1	@ HYP MMU, caches, alignment check off;
	movt	r4, #:upper16:HSCTLR_RES1	@ exceptions in ARM state, little-endian
	mcr	HSCTLR(r4)

	mrc	HDCR(r4)			@ keep HPMN, clear every trap and enable
	and	r4, r4, #HDCR_HPMN_MASK
	mcr	HDCR(r4)

	mrc	SCTLR(r4)
	orr	r4, r4, #SCTLR_CP15BEN
	bic	r4, r4, #SCTLR_ITD | SCTLR_SED
	bic	r4, r4, #SCTLR_WXN | SCTLR_UWXN
	mcr	SCTLR(r4)

	mrc	MIDR(r4)			@ SVC-mode reads of the ID registers
	mcr	VPIDR(r4)			@ return the real values
	mrc	MPIDR(r4)
	mcr	VMPIDR(r4)

	mrc	ID_PFR1(r4)
	tst	r4, #ID_PFR1_GIC_MASK
	moveq	pc, lr
	mrc	ICC_HSRE(r4)			@ interrupt controller through system registers,
	orr	r4, r4, #ICC_HSRE_SRE | ICC_HSRE_ENABLE	@ also for the modes below
	mcr	ICC_HSRE(r4)
	isb
	mrc	ICC_HSRE(r4)
	tst	r4, #ICC_HSRE_SRE		@ firmware may hold SRE at 0: then the
	movne	r4, #0				@ HYP control register is not there to write
	mcrne	ICH_HCR(r4)
	mov	pc, lr
endfunc hyp_stub_setup

/*
 * hyp_stub_call_handler: a hypervisor call from SVC mode, in HYP mode through slot 5.
 * in:       r0 = call code, r1 = argument
 * out:      r0 = 0 or HYP_STUB_BAD_CALL; HYP_CALL_RESTART does not return
 * keeps:    everything but r0
 */
func hyp_stub_call_handler
	teq	r0, #HYP_CALL_SET_VECTORS
	bne	1f
	mcr	HVBAR(r1)
	mov	r0, #0
	eret
1:	teq	r0, #HYP_CALL_RESTART
	moveq	pc, r1				@ stays in HYP mode
	movw	r0, #:lower16:HYP_STUB_BAD_CALL
	movt	r0, #:upper16:HYP_STUB_BAD_CALL
	eret
endfunc hyp_stub_call_handler

/*
 * hyp_request_set_vectors: HVBAR = r0 through the stub.
 * in:       r0 = address (32-byte aligned)
 * out:      r0 = the stub's answer
 * destroys: r1
 */
func hyp_request_set_vectors
	mov	r1, r0
	mov	r0, #HYP_CALL_SET_VECTORS
	hvc	#0
	mov	pc, lr
endfunc hyp_request_set_vectors

/*
 * hyp_request_restart: continue at r0 in HYP mode.  Returns only when no stub serves the call.
 * in:       r0 = address
 * out:      r0 = the answer, if the call comes back
 * destroys: r1
 */
func hyp_request_restart
	mov	r1, r0
	mov	r0, #HYP_CALL_RESTART
	hvc	#0
	mov	pc, lr
endfunc hyp_request_restart

/*
 * The stub's HYP vectors.  Only slot 5 lives: the trap that takes a hypervisor call made in
 * SVC mode.  Any other exception taken to HYP mode stops the processor in its slot.
 */
	.balign	32
	.globl	hyp_stub_vector_table
hyp_stub_vector_table:
	b	.				@ not used
	b	.				@ undefined instruction in HYP mode
	b	.				@ hypervisor call in HYP mode
	b	.				@ prefetch abort in HYP mode
	b	.				@ data abort in HYP mode
	b	hyp_stub_call_handler		@ Hyp trap: hypervisor call from SVC mode
	b	.				@ IRQ
	b	.				@ FIQ
