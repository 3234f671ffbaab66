/* Entry of the baseline program: a stack, then main(); main's result is printed, then exit. */
	.syntax	unified
	.arm
	.section .text.entry, "ax"
	.globl	_start
_start:
	ldr	sp, =stack_top
	ldr	r0, =__bss_start__
	ldr	r1, =__bss_end__
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	bl	main
	b	bench_exit
	.ltorg

	.bss
	.balign	8
	.space	0x4000
stack_top:
