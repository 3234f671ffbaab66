/* Shared by the benchmark programs: PL011 output on virt, semihosting exit, counter read. */
	.syntax	unified
	.arm

	.equ	UART_BASE, 0x09000000
	.equ	UART_FR, 0x18
	.equ	UART_TXFF, 0x20

/* Reads the virtual counter (one tick per instruction under -icount shift=4) into r0:r1. */
	.macro	read_counter
	isb
	mrrc	p15, 1, r0, r1, c14
	.endm

	.text
/* r0 = NUL-terminated string.  Destroys r0..r3. */
	.globl	bench_puts
bench_puts:
	ldr	r2, =UART_BASE
1:	ldrb	r1, [r0], #1
	cmp	r1, #0
	moveq	pc, lr
2:	ldr	r3, [r2, #UART_FR]
	tst	r3, #UART_TXFF
	bne	2b
	str	r1, [r2]
	b	1b

/* r0 = value: prints it as 8 hexadecimal digits.  Destroys r0..r3, r12. */
	.globl	bench_puthex
bench_puthex:
	ldr	r2, =UART_BASE
	mov	r12, #28
1:	mov	r1, r0, lsr r12
	and	r1, r1, #15
	cmp	r1, #10
	addlo	r1, r1, #'0'
	addhs	r1, r1, #'a' - 10
2:	ldr	r3, [r2, #UART_FR]
	tst	r3, #UART_TXFF
	bne	2b
	str	r1, [r2]
	subs	r12, r12, #4
	bpl	1b
	mov	pc, lr

/* Ends the emulator run (semihosting SYS_EXIT, application exit). */
	.globl	bench_exit
bench_exit:
	mov	r0, #0x18
	ldr	r1, =0x20026
	svc	0x123456
1:	b	1b
	.ltorg
