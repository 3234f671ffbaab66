/*
 * The shim's SHIM_STUB_CALLS script: calls the image's HYP stub routines one by one, as the
 * start-up code would and as it never does (an unknown call code, the restart request, the
 * set-up outside HYP mode), and reports on one line what each left behind:
 *
 *	KOVRA-SHIM stub_calls=run svc_setup_changed=M hyp_setup_changed=M hyp_setup_hvbar=A
 *	    bad_call_r0=V bad_call_changed=M restart_cpsr=C restart_hvbar=A set_vectors_r0=V
 *	    set_vectors_changed=M set_vectors_hvbar=A shim_vectors=A
 *
 * where M is a mask of the registers r0..r9 and r12 that the call changed (bit n for rn; r0
 * and r1 are not counted where the call defines them).  Parameter block: entry =
 * hyp_stub_setup, r0 = hyp_request_set_vectors, r1 = hyp_request_restart, all run-time
 * addresses in the loaded image.  Entered in HYP mode with r10 = the shim, r11 = the block;
 * ends the run.
 */
#include <kovra/arm-asm.h>
#include "shim.h"

	.arch	armv7-a
	.arch_extension virt

#define PATTERN	0xa5c30000	/* rn holds PATTERN + n while a call is watched */

/* Every watched register (r0..r9, r12) holds its pattern. */
	.macro	fill_patterns
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12
	ldr	r\n, =PATTERN + \n
	.endr
	.endm

/* HYP mode to SVC mode at label, with A, I and F masked.  Destroys r0. */
	.macro	svc_mode_at label
	mrs	r0, cpsr
	bic	r0, r0, #MODE_MASK
	orr	r0, r0, #PSR_I_BIT | PSR_F_BIT | SVC_MODE
	orr	r0, r0, #PSR_A_BIT
	msr	spsr_cxsf, r0
	adr	r0, \label
	msr	elr_hyp, r0
	eret
	.endm

/* From SVC mode, a hypervisor call that the shim's own HYP vectors take: continues at label
 * in HYP mode.  Any other answer ends the run with message. */
	.macro	hyp_mode_at label, message
	adr	r12, \label
	hvc	#0
	adrl	r0, \message
	b	shim_fail
	.endm

	.text
func stub_calls
	adrl	r0, line_start
	bl	put_string
	adrl	r0, shim_hyp_vectors
	mcr	HVBAR(r0)
	svc_mode_at 1f

	/* In SVC mode the set-up does nothing: no register, and HVBAR stays the shim's. */
1:	add	sp, r10, #SHIM_STACK_TOP
	fill_patterns
	adr	lr, 2f
	ldr	pc, [r11, #PARAM_ENTRY]		@ hyp_stub_setup
2:	bl	changed_registers
	field	svc_setup_changed, r0
	hyp_mode_at 3f, svc_setup_moved_vectors

	/* In HYP mode it installs the stub; it may change r4 and r7 only. */
3:	fill_patterns
	adr	lr, 4f
	ldr	pc, [r11, #PARAM_ENTRY]
4:	bl	changed_registers
	field	hyp_setup_changed, r0
	mrc	HVBAR(r4)
	field	hyp_setup_hvbar, r4
	svc_mode_at 5f

	/* An unknown call code: r0 = the bad-call answer, nothing else changed. */
5:	fill_patterns
	mov	r0, #2
	hvc	#0
	push	{r0}
	ldr	r0, =PATTERN + 0
	bl	changed_registers
	mov	r5, r0
	pop	{r4}
	field	bad_call_r0, r4
	field	bad_call_changed, r5

	/* The restart request continues at the address in HYP mode and does not come back. */
	adr	r0, 6f
	adr	lr, restart_came_back
	ldr	pc, [r11, #PARAM_R1]		@ hyp_request_restart
6:	mrs	r4, cpsr
	field	restart_cpsr, r4
	mrc	HVBAR(r4)
	field	restart_hvbar, r4
	svc_mode_at 7f

	/* The set-vectors request: r0 = 0, HVBAR = the address, only r0 and r1 changed. */
7:	fill_patterns
	adrl	r0, shim_hyp_vectors
	adr	lr, 8f
	ldr	pc, [r11, #PARAM_R0]		@ hyp_request_set_vectors
8:	push	{r0}
	ldr	r0, =PATTERN + 0
	ldr	r1, =PATTERN + 1
	bl	changed_registers
	mov	r5, r0
	pop	{r4}
	field	set_vectors_r0, r4
	field	set_vectors_changed, r5
	hyp_mode_at 9f, set_vectors_missed

9:	mrc	HVBAR(r4)
	field	set_vectors_hvbar, r4
	adrl	r4, shim_hyp_vectors
	field	shim_vectors, r4
	adrl	r0, line_end_text
	bl	put_string
	ldr	r0, =0x20026			@ ADP_Stopped_ApplicationExit
	b	end_run

restart_came_back:
	adrl	r0, restart_returned
	b	shim_fail
	.ltorg

line_start:		.asciz	"KOVRA-SHIM stub_calls=run"
line_end_text:		.asciz	"\r\n"
svc_setup_moved_vectors: .asciz	"the set-up in SVC mode moved the HYP vectors"
set_vectors_missed:	.asciz	"the set-vectors request did not move the HYP vectors"
restart_returned:	.asciz	"the restart request came back"
	.balign	4
endfunc stub_calls

/* r0 = mask of the registers r0..r9 and r12 that do not hold their pattern (bit n for rn).
 * Keeps r1-r12. */
lfunc changed_registers
	push	{r0-r12}
	mov	r0, #0
	mov	r1, #0				@ n
	ldr	r2, =PATTERN
1:	cmp	r1, #10				@ r10 and r11 are the shim's own
	moveq	r1, #12
	ldr	r3, [sp, r1, lsl #2]
	add	r12, r2, r1
	cmp	r3, r12
	movne	r3, #1
	orrne	r0, r0, r3, lsl r1
	add	r1, r1, #1
	cmp	r1, #13
	blo	1b
	add	sp, sp, #4			@ r0
	pop	{r1-r12}
	mov	pc, lr
	.ltorg
endfunc changed_registers

/* The shim's own HYP vectors: a hypervisor call from SVC mode continues at r12. */
	.balign	32
shim_hyp_vectors:
	.rept	5
	b	.
	.endr
	mov	pc, r12
	b	.
	b	.
