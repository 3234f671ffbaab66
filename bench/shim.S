/*
 * Benchmark shim, entered by QEMU's loader in place of a kernel: records the virtual counter
 * at a fixed address and jumps to the boot image with the boot loader's registers, so that
 * the kernel can count the instructions of the whole road from the image's first one.
 */
	.syntax	unified
	.arm
	.equ	STAMP, 0x40001000	/* below the page directory and the kernel */
	.equ	IMAGE, 0x40400000

	.section .text.entry, "ax"
	.globl	_start
_start:
	mov	r4, r1
	mov	r5, r2
	isb
	mrrc	p15, 1, r0, r1, c14
	ldr	r3, =STAMP
	stmia	r3, {r0, r1}
	mov	r0, #0
	mov	r1, r4
	mov	r2, r5
	ldr	pc, =IMAGE
	.ltorg
