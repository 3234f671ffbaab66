/*
 * Definitions of the start-up code alone: the hypervisor-call codes of the HYP stub and the
 * registers that hold the start-up state.  What every ARM assembly file shares is in
 * kovra/arm-asm.h, the image's layout in kovra/layout.h; both come with this header.
 */
#ifndef KOVRA_BOOT_ASM_H
#define KOVRA_BOOT_ASM_H

#include <kovra/arm-asm.h>
#include <kovra/layout.h>

/* Hypervisor-call codes of the HYP stub. */
#define HYP_CALL_SET_VECTORS	0
#define HYP_CALL_RESTART	1
#define HYP_STUB_BAD_CALL	0x0badca11

/*
 * Homes of the start-up state, from the first instruction up to the hand-over.  They lie in
 * registers that the procedure call standard keeps across calls, so the compiled routines
 * called on the way (RAM start, decoding) keep them; the hand-written routines say what
 * they keep.
 *
 *	kernel_address		r4	bit 0: caches_deferred_flag
 *	decompressed_size	r5
 *	image_data_end		r6
 *	machine_type		r7
 *	device_tree_address	r8
 *	relocation_offset	r9	(boot_cpsr before the switch to SVC mode)
 *	sp			stack_top
 * boot_mode lives in the SPSR of the mode the sequence runs in.
 */
#define CACHES_DEFERRED_FLAG	1

	kernel_address		.req	r4
	decompressed_size	.req	r5
	image_data_end		.req	r6
	machine_type		.req	r7
	device_tree_address	.req	r8
	relocation_offset	.req	r9
	boot_cpsr		.req	r9

#endif
