/*
 * Benchmark kernel: the first instruction reads the virtual counter; the kernel prints it and the
 * shim's stamp (when a shim started the image: the ticks between are the boot-loader road) and
 * ends the run.  The payload behind it is only there to be decoded.
 */
	.syntax	unified
	.arm
	.equ	STAMP, 0x40001000

	.section .text.entry, "ax"
	.globl	_start
_start:
	isb
	mrrc	p15, 1, r4, r5, c14
	ldr	r3, =STAMP
	ldmia	r3, {r0, r1}
	mov	r6, r0
	mov	r7, r1
	ldr	sp, =0x40002000
	adr	r0, counter_label
	bl	bench_puts
	mov	r0, r5
	bl	bench_puthex
	mov	r0, r4
	bl	bench_puthex
	adr	r0, stamp_label
	bl	bench_puts
	mov	r0, r7
	bl	bench_puthex
	mov	r0, r6
	bl	bench_puthex
	adr	r0, newline
	bl	bench_puts
	b	bench_exit
counter_label:	.asciz	"kernel-entry-counter=0x"
stamp_label:	.asciz	" stamp=0x"
newline:	.asciz	"\r\n"
	.balign	4
	.ltorg
