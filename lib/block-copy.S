/*
 * The block loops of memcpy, memmove and memset: eight words per step with one load-multiple and
 * one store-multiple. string.cpp lines the pointers up and moves the bytes around the blocks.
 */
#include <kovra/arm-asm.h>

/*
 * copy_blocks_up: copies r2 blocks of 32 bytes from r1 to r0, lowest block first.
 * Takes r0 = destination, r1 = source (both word aligned), r2 = number of blocks (at least 1).
 * Keeps r4-r11 and sp; destroys r0-r3 and ip.
 */
	.section .text.copy_blocks_up, "ax", %progbits
func copy_blocks_up
	stmfd	sp!, {r4-r8, lr}
1:	ldmia	r1!, {r3-r8, ip, lr}
	subs	r2, r2, #1
	stmia	r0!, {r3-r8, ip, lr}
	bne	1b
	ldmfd	sp!, {r4-r8, pc}
endfunc copy_blocks_up

/*
 * copy_blocks_down: copies the r2 blocks of 32 bytes below r1 to the r2 blocks below r0, highest
 * block first.
 * Takes r0 = end of the destination, r1 = end of the source (both word aligned), r2 = number of
 * blocks (at least 1). Keeps r4-r11 and sp; destroys r0-r3 and ip.
 */
	.section .text.copy_blocks_down, "ax", %progbits
func copy_blocks_down
	stmfd	sp!, {r4-r8, lr}
1:	ldmdb	r1!, {r3-r8, ip, lr}
	subs	r2, r2, #1
	stmdb	r0!, {r3-r8, ip, lr}
	bne	1b
	ldmfd	sp!, {r4-r8, pc}
endfunc copy_blocks_down

/*
 * fill_blocks: stores the word r1 into r2 blocks of 32 bytes from r0 upwards.
 * Takes r0 = destination (word aligned), r1 = the word, r2 = number of blocks (at least 1).
 * Keeps r4-r11 and sp; destroys r0-r3 and ip.
 */
	.section .text.fill_blocks, "ax", %progbits
func fill_blocks
	str	lr, [sp, #-4]!
	mov	r3, r1
	mov	ip, r1
	mov	lr, r1
1:	stmia	r0!, {r1, r3, ip, lr}
	subs	r2, r2, #1
	stmia	r0!, {r1, r3, ip, lr}
	bne	1b
	ldr	pc, [sp], #4
endfunc fill_blocks
