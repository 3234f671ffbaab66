/*
 * Support of section_map_test.cpp: the call into build_section_map with kernel_address set,
 * and two zero-filled areas at fixed addresses (the link places them) for page directories.
 */
#include "asm.h"

	.section .dir_low, "aw", %nobits	@ from 0x20100000
	.space	0x50000
	.section .dir_top, "aw", %nobits	@ from 0xf0100000: the top 256 MiB
	.space	0x50000

	.text
/*
 * uint32_t call_build_section_map(uint32_t attributes, uint32_t kernel_address): runs
 * build_section_map (linked in the last MiB of the address space) and returns its result.
 */
func call_build_section_map
	stmfd	sp!, {r4-r11, lr}
	mov	kernel_address, r1
	ldr	r12, =build_section_map
	mov	lr, pc
	mov	pc, r12
	ldmfd	sp!, {r4-r11, pc}
	.ltorg
endfunc call_build_section_map
