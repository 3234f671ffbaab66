/*
 * Start-up code: from the first byte of the image to the jump into the kernel.
 *
 * The image is linked at address 0 and runs wherever a boot loader put it.  Until the global
 * offset table has been fixed up and BSS cleared, this code keeps its state in the registers
 * named in asm.h and finds its run-time addresses through the layout words below, each the
 * distance from the word itself to its target.
 */
#include "asm.h"

	.arch	armv7-a
	.arch_extension virt

/* decompressed_size = decompressed_size_word, read a byte at a time (it need not be aligned).
 * Destroys r0 and r1. */
	.macro	load_decompressed_size
	ldr	r0, size_word_distance
	adr	r1, size_word_distance
	add	r0, r0, r1
	ldrb	decompressed_size, [r0]
	ldrb	r1, [r0, #1]
	orr	decompressed_size, decompressed_size, r1, lsl #8
	ldrb	r1, [r0, #2]
	orr	decompressed_size, decompressed_size, r1, lsl #16
	ldrb	r1, [r0, #3]
	orr	decompressed_size, decompressed_size, r1, lsl #24
	.endm

/* ------------------------------------------------------------------------------------------
 * Header block.  Offset 0: eight instructions without effect whose first two bytes are "MZ";
 * offset 0x20: branch to the start-up code; 0x24..0x40: the boot-image header words.
 */
	.section .head, "ax"
func image_start
	eor	r5, r5, #0x4d000	@ bytes 4d 5a 25 e2: "MZ"
	eor	r5, r5, #0x4d000	@ undoes the first
	.rept	6
	mov	r0, r0
	.endr
	b	boot_entry		@ offset 0x20
endfunc image_start

	.globl	boot_image_header
boot_image_header:
	.word	0x016f2818		@ 0x24 image_magic
	.word	0			@ 0x28 image_start_address: position independent
	.word	__image_end		@ 0x2c image_end_address: size of the file
	.byte	1, 2, 3, 4		@ 0x30 endian_flag
	.word	0x45454545		@ 0x34 ext_table_magic
	.word	image_ext_table		@ 0x38 ext_table_offset
	.word	PE_HEADER_OFFSET	@ 0x3c pe_header_offset

/* ------------------------------------------------------------------------------------------
 * Extension table for boot loaders: one "KLSZ" record, then the terminating 0.
 */
	.section .ext_table, "a"
	.balign	4
	.globl	image_ext_table
image_ext_table:
	.word	6			@ record_word_count
	.ascii	"KLSZ"			@ record_tag
	.word	decompressed_size_word	@ size_word_offset
	.word	kernel_bss_size		@ kernel_bss_size
	.word	KERNEL_TEXT_OFFSET	@ kernel_text_offset
	.word	HEAP_SIZE		@ heap_size
	.word	0			@ end of the table

/* ------------------------------------------------------------------------------------------
 * The main sequence.  boot_entry sits at offset 0x1000.
 */
	.section .boot.startup, "ax"
func boot_entry
	mrs	boot_cpsr, cpsr
	bl	hyp_stub_setup		@ keeps r0..r2 and boot_cpsr
	mov	machine_type, r1
	mov	device_tree_address, r2

	/* User mode (the only mode whose two low bits are both 0): ask the debug monitor to
	 * continue in SVC mode. */
	tst	boot_cpsr, #3
	bne	1f
	mov	r0, #0x17
	svc	0x123456
1:
	/* SVC mode with IRQ and FIQ masked; from HYP mode through an exception return, which
	 * also masks asynchronous aborts. */
	mrs	r0, cpsr
	and	r1, r0, #MODE_MASK
	bic	r0, r0, #MODE_MASK
	orr	r0, r0, #(PSR_I_BIT | PSR_F_BIT | SVC_MODE)
	teq	r1, #HYP_MODE
	bne	2f
	orr	r0, r0, #PSR_A_BIT
	msr	spsr_cxsf, r0
	adr	r1, 3f
	msr	elr_hyp, r1
	eret
2:	msr	cpsr_c, r0
3:	msr	spsr_cxsf, boot_cpsr	@ boot_mode from here on

	/* Fallback RAM start: where this code runs, rounded down to 128 MiB. */
	mov	r0, pc
	and	r0, r0, #(~(RAM_GUESS_ALIGN - 1))
	adr	r1, stack_layout_words
	ldr	sp, [r1]
	add	sp, sp, r1
	mov	r1, device_tree_address
	bl	dt_usable_mem_start	@ may use the stack, no global
	add	kernel_address, r0, #KERNEL_TEXT_OFFSET

	/* Cache decision: with the kernel just above this code, within BSS end + 16 KiB + 1 MiB,
	 * the page directory below the kernel could fall on the image or its BSS, stack or heap;
	 * turn the caches on only after the BSS clear then. */
cache_decision:
	adr	r0, cache_decision
	ldr	r1, relocation_headroom
	add	r1, r1, r0
	cmp	kernel_address, r0
	cmphi	r1, kernel_address
	orrhi	kernel_address, kernel_address, #CACHES_DEFERRED_FLAG
	blls	caches_enable
endfunc boot_entry

/*
 * Entered once from above and, after a relocation, once more in the copy.
 */
func restart_point
	adr	r0, stack_layout_words
	ldmia	r0, {r1, r2}
	add	sp, r1, r0
	add	image_data_end, r2, r0
	load_decompressed_size

	/* Overlap test.  The kernel may lie above the heap with room for the page directory,
	 * or end where nothing that is still needed begins. */
	add	r0, sp, #HEAP_SIZE
	add	r0, r0, #PAGE_DIR_SIZE
	cmp	kernel_address, r0
	bhs	got_fixup_entry
	add	r0, kernel_address, decompressed_size
	adr	r1, got_fixup_entry
	cmp	r0, r1
	bls	got_fixup_entry

	/* Relocation: copy everything from restart_point (rounded down to 32) to the image end
	 * above the decoded kernel, leaving room for the code that still runs here. */
	ldr	r1, relocation_copy_headroom
	add	r0, kernel_address, decompressed_size
	add	r0, r0, r1
	bic	r0, r0, #0xff			@ relocation_target T
	adr	r2, restart_point
	bic	r2, r2, #31			@ source start S

	mrs	r1, spsr
	and	r1, r1, #MODE_MASK
	teq	r1, #HYP_MODE
	bne	1f
	ldr	r1, hyp_stub_vectors_distance	@ point HVBAR at the copy's stub vectors
	adr	r3, hyp_stub_vectors_distance
	add	r1, r1, r3
	sub	r1, r1, r2
	add	r1, r1, r0
	mov	r3, r0				@ the request changes r0 and r1 only
	mov	r0, r1
	bl	hyp_request_set_vectors
	mov	r0, r3
1:
	sub	r1, image_data_end, r2
	add	r1, r1, #31
	bic	r1, r1, #31			@ length N
	add	r3, r0, r1			@ destination end
	add	r1, r2, r1			@ source end
	mov	r0, r2				@ copy down to S
	mov	r2, r1
2:	ldmdb	r2!, {r1, r5, r6, r9, r10, r11, r12, lr}
	stmdb	r3!, {r1, r5, r6, r9, r10, r11, r12, lr}
	cmp	r2, r0
	bhi	2b

	sub	relocation_offset, r3, r2	@ T - S
	mov	r0, r3
	add	r1, sp, relocation_offset
	bl	caches_clean_range		@ the copy, its BSS and its stack
	adr	r0, restart_point
	add	r0, r0, relocation_offset
	mov	pc, r0

relocation_headroom:
	.word	__bss_end - cache_decision + PAGE_DIR_SIZE + CACHE_DEFER_MARGIN
stack_layout_words:
	.word	__stack_top - stack_layout_words
	.word	__image_end - stack_layout_words
relocation_copy_headroom:
	.word	__relocation_copy_headroom
hyp_stub_vectors_distance:
	.word	hyp_stub_vector_table - hyp_stub_vectors_distance
endfunc restart_point

/*
 * Everything from here on runs in whichever copy passed the overlap test; the kernel may
 * overwrite what lies below.  Also the join point of the EFI entry:
 * in: kernel_address (flag as decided), machine_type, device_tree_address, boot_mode in SPSR,
 *     sp = stack_top.
 */
func got_fixup_entry
	adr	r0, link_layout_words
	ldmia	r0, {r1, r2, r3, r5, r6}	@ own link address, BSS start/end, GOT start/end
	subs	r0, r0, r1			@ load delta
	beq	2f
	add	r2, r2, r0
	add	r3, r3, r0
	add	r5, r5, r0
	add	r6, r6, r0
1:	cmp	r5, r6
	ldrlo	r1, [r5]
	addlo	r1, r1, r0
	strlo	r1, [r5], #4
	blo	1b

2:	mov	r0, #0				@ clear BSS, 16 bytes a step
	mov	r1, #0
	mov	r5, #0
	mov	r6, #0
3:	cmp	r2, r3
	stmialo	r2!, {r0, r1, r5, r6}
	blo	3b

	tst	kernel_address, #CACHES_DEFERRED_FLAG
	bicne	kernel_address, kernel_address, #CACHES_DEFERRED_FLAG
	blne	caches_enable

	mov	r0, kernel_address
	mov	r1, sp				@ heap: the 64 KiB above the stack
	add	r2, sp, #HEAP_SIZE
	mov	r3, machine_type
	bl	decompress_payload

	load_decompressed_size
	mov	r0, kernel_address
	add	r1, kernel_address, decompressed_size
	bl	caches_clean_range
	bl	caches_disable

	/* Hand-over: directly, or in HYP mode through the HYP vectors when booted in HYP. */
	mrs	r0, spsr
	and	r0, r0, #MODE_MASK
	teq	r0, #HYP_MODE
	bne	jump_to_kernel
	ldr	r0, hyp_kernel_entry_distance
	adr	r1, hyp_kernel_entry_distance
	add	r0, r0, r1
	bl	hyp_request_set_vectors
	hvc	#0
4:	b	4b

link_layout_words:
	.word	link_layout_words
	.word	__bss_start
	.word	__bss_end
	.word	__got_start
	.word	__got_end
size_word_distance:
	.word	decompressed_size_word - size_word_distance
hyp_kernel_entry_distance:
	.word	hyp_kernel_entry_vectors - hyp_kernel_entry_distance
endfunc got_fixup_entry

/* ------------------------------------------------------------------------------------------
 * Kernel entry.  Follows the cache routines; the EFI entry comes right behind.
 */
	.section .boot.handover, "ax"
	.balign	32
	.globl	hyp_kernel_entry_vectors
hyp_kernel_entry_vectors:
	b	.				@ not used
	b	.				@ undefined instruction
	b	jump_to_kernel_from_hyp		@ hypervisor call in HYP mode
	b	.				@ prefetch abort
	b	.				@ data abort
	b	jump_to_kernel			@ Hyp trap: hypervisor call from SVC mode
	b	.				@ IRQ
	b	.				@ FIQ

/* r0 = 0, r1 = machine type, r2 = device tree; never returns. */
func jump_to_kernel
	mov	r0, #0
	mov	r1, machine_type
	mov	r2, device_tree_address
	mov	pc, kernel_address
	.globl	jump_to_kernel_end
jump_to_kernel_end:
endfunc jump_to_kernel

/* In HYP mode: HYP MMU and data cache off, then the kernel. */
func jump_to_kernel_from_hyp
	mrc	HSCTLR(r0)
	bic	r0, r0, #(1 << 0) | (1 << 2)
	mcr	HSCTLR(r0)
	isb
	b	jump_to_kernel
endfunc jump_to_kernel_from_hyp
