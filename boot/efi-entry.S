/*
 * EFI entry of the decompressor: the EFI stub's one call into the start-up code, made after
 * the firmware's boot services have been left.  It takes the processor as the firmware left
 * it (SVC or HYP mode, MMU and caches on or off) and joins the start-up sequence at
 * got_fixup_entry: the stub has reserved the kernel's memory, so there is no RAM search and
 * no relocation on this road.
 *
 *	mode at the call	MMU	caches_deferred_flag	decoding in	kernel entered in
 *	HYP			on	clear			HYP		HYP, slot 2 of hyp_kernel_entry_vectors
 *	HYP			off	set			SVC		HYP, through the HYP stub
 *	SVC (any other)		on	clear			SVC		SVC
 *	SVC (any other)		off	set			SVC		SVC
 */
#include "asm.h"

	.arch	armv7-a
	.arch_extension virt

	.section .boot.efi, "ax"

/*
 * efi_enter_decompressor(kernel_address, device_tree_address, device_tree_size)
 * in:  r0 = where the kernel is decoded and entered (bit 0 clear), r1 = the device tree for
 *      the kernel, r2 = its size in bytes; SVC or HYP mode
 * Never returns.  Uses no stack until it sets sp = stack_top.
 */
func efi_enter_decompressor
	mov	kernel_address, r0
	mov	device_tree_address, r1
	add	r9, r1, r2			@ end of the tree: kept by the cache routines

	/* In HYP mode the cache routines' CP15 barrier operations are enabled by HSCTLR, not by
	 * SCTLR; firmware may have left them disabled. */
	mrs	r0, cpsr
	and	r0, r0, #MODE_MASK
	teq	r0, #HYP_MODE
	bne	1f
	mrc	HSCTLR(r0)
	orr	r0, r0, #HSCTLR_CP15BEN
	mcr	HSCTLR(r0)
	isb
1:

	/* The code that runs while and after the caches go off at the hand-over: from the cache
	 * dispatcher up to the end of this entry.  The flag is clear, so this cleans. */
	ldr	r0, cache_stretch_distance
	adr	r1, cache_stretch_distance
	add	r0, r0, r1
	adr	r1, efi_enter_decompressor_end
	bl	caches_clean_range

	mrs	r0, cpsr
	msr	spsr_cxsf, r0			@ boot_mode
	and	r1, r0, #MODE_MASK
	teq	r1, #HYP_MODE
	bne	in_svc_mode

	mrc	HSCTLR(r1)
	tst	r1, #HSCTLR_M
	beq	hyp_mmu_off

	/* HYP with the firmware's HYP MMU on: stay in HYP mode and decode under the firmware's
	 * mapping.  The hand-over's own hypervisor call is then taken in HYP mode, at slot 2 of
	 * hyp_kernel_entry_vectors, which turns the HYP MMU and data cache off. */
	bic	r1, r1, #HSCTLR_TE		@ HYP exceptions in ARM state
	mcr	HSCTLR(r1)
	ldr	r1, hyp_kernel_entry_distance_efi
	adr	r2, hyp_kernel_entry_distance_efi
	add	r1, r1, r2
	mcr	HVBAR(r1)
	isb
	b	clean_device_tree

	/* HYP with the HYP MMU off: install the HYP stub and decode in SVC mode, with caches
	 * of our own; the hand-over goes back to HYP mode through the stub. */
hyp_mmu_off:
	mov	r5, kernel_address		@ hyp_stub_setup destroys r4 (kernel_address)
	bl	hyp_stub_setup
	mrs	r0, cpsr
	bic	r0, r0, #MODE_MASK
	orr	r0, r0, #PSR_I_BIT | PSR_F_BIT | SVC_MODE
	orr	r0, r0, #PSR_A_BIT
	msr	spsr_cxsf, r0
	adr	r1, 1f
	msr	elr_hyp, r1
	eret
1:	mov	r0, #HYP_MODE
	msr	spsr_cxsf, r0			@ boot_mode: HYP
	orr	kernel_address, r5, #CACHES_DEFERRED_FLAG
	b	clean_device_tree

	/* SVC mode: with the MMU off the start-up turns caches on after the BSS clearing; with
	 * it on, decoding runs under the firmware's identity mapping and caches_disable turns it
	 * off at the end. */
in_svc_mode:
	mrc	SCTLR(r1)
	tst	r1, #SCTLR_M
	orreq	kernel_address, kernel_address, #CACHES_DEFERRED_FLAG

	/* The whole tree, so that the kernel reads it with the data cache off.  While the flag
	 * is set the caches were never on, and nothing is cleaned. */
clean_device_tree:
	mov	r0, device_tree_address
	mov	r1, r9
	bl	caches_clean_range

	ldr	r0, efi_stack_distance
	adr	r1, efi_stack_distance
	add	sp, r0, r1			@ stack_top
	mvn	machine_type, #0		@ no machine number on this road
	b	got_fixup_entry

cache_stretch_distance:
	.word	cpu_cache_dispatch - cache_stretch_distance
hyp_kernel_entry_distance_efi:
	.word	hyp_kernel_entry_vectors - hyp_kernel_entry_distance_efi
efi_stack_distance:
	.word	__stack_top - efi_stack_distance
efi_enter_decompressor_end:
endfunc efi_enter_decompressor
