/*
 * Benchmark kernel: the first instruction reads the virtual counter; the kernel prints how many
 * ticks (instructions) passed since the shim's stamp and ends the run.  The payload behind it
 * is only there to be decoded.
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
	subs	r4, r4, r0
	sbc	r5, r5, r1
	ldr	sp, =0x40002000
	adr	r0, label
	bl	bench_puts
	mov	r0, r4
	bl	bench_puthex
	adr	r0, newline
	bl	bench_puts
	b	bench_exit
label:	.asciz	"boot-road-ticks=0x"
newline: .asciz	"\r\n"
	.balign	4
	.ltorg
