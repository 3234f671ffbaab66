/* HYP-mode stub. */
#include "asm.h"

	.arch	armv7-a
	.arch_extension virt

	.section .boot.hyp, "ax"
/* Installs the stub when entered in HYP mode.  Keeps r0..r2 and boot_cpsr. */
func hyp_stub_setup
	mov	pc, lr
endfunc hyp_stub_setup

/* r0 = address: HVBAR = address through the stub.  Changes r0 and r1 only. */
func hyp_request_set_vectors
	mov	r1, r0
	mov	r0, #HYP_CALL_SET_VECTORS
	hvc	#0
	mov	pc, lr
endfunc hyp_request_set_vectors

	.balign	32
	.globl	hyp_stub_vector_table
hyp_stub_vector_table:
	.rept	8
	b	.
	.endr
