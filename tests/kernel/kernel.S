/* Minimal stand-in test kernel: prints "kernel" on the virt board's PL011 and stops. */
	.syntax	unified
	.arm
	.section .text.entry, "ax"
	.globl	kernel_entry
kernel_entry:
	ldr	r3, =0x09000000
	adr	r4, message
1:	ldrb	r5, [r4], #1
	cmp	r5, #0
	strne	r5, [r3]
	bne	1b
	mov	r0, #0x18
	ldr	r1, =0x20026
	svc	0x123456
2:	b	2b
message:
	.asciz	"kernel\r\n"
	.balign	4
	.ltorg
