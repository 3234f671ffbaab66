/*
 * Boot shim: the first code QEMU runs on virt (placed with -device loader, started with
 * -device loader,addr=...,cpu-num=0).  It puts the processor into a state that no boot loader
 * produces and then enters the image, as its parameter block says:
 *
 *	SHIM + 0xf00	"SHIM"		marks the block
 *	SHIM + 0xf04	entry		address to continue at (the image, or its EFI entry)
 *	SHIM + 0xf08	r0, r1, r2	handed over in r0..r2
 *	SHIM + 0xf14	flags		SHIM_* below
 *
 * On the way it writes "KOVRA-SHIM key=value ..." lines to virt's PL011 and ends the run with a
 * failure status when it cannot do what it is asked.  Position independent: SHIM is wherever
 * it was placed (a 64 KiB boundary), with its stack, vectors and page tables behind it.
 */
#include <kovra/arm-asm.h>
#include "shim.h"

	.arch	armv7-a
	.arch_extension virt
	.arch_extension sec

#define UART_DATA	0x09000000	/* virt's PL011 */

/* Short-descriptor sections (SVC mode): full access, domain 0. */
#define SECTION_NORMAL	0x00001c0e	/* TEX 001, C, B: write-back, write-allocate */
#define SECTION_DEVICE	0x00000c16	/* B (shared device), XN */
/* Long-descriptor level-1 blocks (HYP mode): AF, AP[2:1] = 01 (read/write). */
#define BLOCK_NORMAL	0x00000745	/* AttrIndx 1, inner shareable */
#define BLOCK_DEVICE	0x00000441	/* AttrIndx 0 */
#define BLOCK_DEVICE_HI	0x00400000	/* XN */
#define HMAIR0_ATTRS	0x0000ff00	/* attr0 device-nGnRnE, attr1 normal write-back */
#define HTCR_VALUE	0x80803500	/* T0SZ 0, walks write-back inner shareable */
#define RAM_START	0x40000000
#define RAM_END		0x80000000

	.section .text.entry, "ax"
/* Entered in SVC or HYP mode, MMU off.  Never returns. */
func shim_entry
	adr	r10, shim_entry			@ SHIM
	add	sp, r10, #SHIM_STACK_TOP
	add	r11, r10, #SHIM_PARAMS
	ldr	r0, [r11, #PARAM_MAGIC]
	ldr	r1, shim_magic
	cmp	r0, r1
	adrne	r0, no_params
	bne	shim_fail

	ldr	r9, [r11, #PARAM_FLAGS]
	mrs	r0, cpsr
	and	r0, r0, #MODE_MASK
	cmp	r0, #HYP_MODE
	beq	in_hyp_mode

	tst	r9, #SHIM_MMU_ON
	blne	svc_mmu_on
	tst	r9, #SHIM_USER
	blne	install_monitor
	b	enter

in_hyp_mode:
	tst	r9, #SHIM_USER			@ no way from HYP to user mode but an
	adrne	r0, user_from_hyp		@ exception return: not offered
	bne	shim_fail
	tst	r9, #SHIM_STUB_CALLS
	bne	stub_calls
	tst	r9, #SHIM_PRESET_HYP
	blne	preset_hyp_registers
	tst	r9, #SHIM_MMU_ON
	blne	hyp_mmu_on
	bl	report_hyp_registers

enter:
	mrs	r0, cpsr
	ldr	r3, [r11, #PARAM_ENTRY]
	ldr	r1, [r11, #PARAM_R1]
	ldr	r2, [r11, #PARAM_R2]
	tst	r9, #SHIM_IRQS_ON
	bicne	r0, r0, #PSR_A_BIT | PSR_I_BIT | PSR_F_BIT
	tst	r9, #SHIM_USER
	bicne	r0, r0, #MODE_MASK
	orrne	r0, r0, #USR_MODE
	msr	cpsr_cxsf, r0
	ldr	r0, [r11, #PARAM_R0]
	mov	pc, r3

shim_magic:
	.ascii	"SHIM"
no_params:
	.asciz	"no parameter block"
user_from_hyp:
	.asciz	"user mode asked for in HYP mode"
	.balign	4
endfunc shim_entry

/* Writes junk into the registers that the image's HYP stub sets.  Keeps r9-r11. */
lfunc preset_hyp_registers
	ldr	r0, =PRESET_HCR
	mcr	HCR(r0)
	ldr	r0, =PRESET_HCPTR
	mcr	HCPTR(r0)
	ldr	r0, =PRESET_HSTR
	mcr	HSTR(r0)
	ldr	r0, =PRESET_HDCR
	mcr	HDCR(r0)
	ldr	r0, =PRESET_HSCTLR
	mcr	HSCTLR(r0)
	ldr	r0, =PRESET_VPIDR
	mcr	VPIDR(r0)
	ldr	r0, =PRESET_VMPIDR
	mcr	VMPIDR(r0)
	mrc	SCTLR(r0)
	bic	r0, r0, #PRESET_SCTLR_CLEAR
	ldr	r1, =PRESET_SCTLR_SET
	orr	r0, r0, r1
	mcr	SCTLR(r0)
	mrc	ID_PFR1(r0)
	tst	r0, #0xf0000000
	beq	1f
	mrc	ICC_HSRE(r0)
	bic	r0, r0, #PRESET_ICC_HSRE_CLEAR
	mcr	ICC_HSRE(r0)
	isb
	mrc	ICC_HSRE(r0)
	tst	r0, #1
	ldrne	r0, =PRESET_ICH_HCR
	mcrne	ICH_HCR(r0)
1:	isb
	mov	pc, lr
	.ltorg
endfunc preset_hyp_registers

/* One line with the HYP registers as they read now.  Keeps r9-r11. */
lfunc report_hyp_registers
	push	{r4, lr}
	adr	r0, hyp_line
	bl	put_string
	mrc	HCR(r4)
	field	hcr, r4
	mrc	HCPTR(r4)
	field	hcptr, r4
	mrc	HSTR(r4)
	field	hstr, r4
	mrc	HDCR(r4)
	field	hdcr, r4
	mrc	HSCTLR(r4)
	field	hsctlr, r4
	mrc	SCTLR(r4)
	field	sctlr, r4
	mrc	VPIDR(r4)
	field	vpidr, r4
	mrc	VMPIDR(r4)
	field	vmpidr, r4
	mrc	ID_PFR1(r4)
	tst	r4, #0xf0000000
	beq	1f
	mrc	ICC_HSRE(r4)
	field	icc_hsre, r4
	tst	r4, #1
	beq	1f
	mrc	ICH_HCR(r4)
	field	ich_hcr, r4
1:	adr	r0, line_end
	bl	put_string
	pop	{r4, pc}

hyp_line:	.asciz	"KOVRA-SHIM hyp_registers=at-entry"
line_end:	.asciz	"\r\n"
	.balign	4
endfunc report_hyp_registers

/*
 * SVC mode: an identity map of 1 MiB sections (RAM write-back, the rest device memory), then
 * the MMU and both caches on, as firmware leaves them.  Keeps r9-r11.
 */
lfunc svc_mmu_on
	add	r0, r10, #SHIM_SECTION_TABLE
	mov	r1, #0				@ section base
	ldr	r2, =SECTION_NORMAL
	ldr	r3, =SECTION_DEVICE
1:	cmp	r1, #RAM_START
	blo	2f
	cmp	r1, #RAM_END
	orrlo	r12, r1, r2
	blo	3f
2:	orr	r12, r1, r3
3:	str	r12, [r0], #4
	adds	r1, r1, #0x100000
	bne	1b

	mov	r0, #0
	mcr	TTBCR(r0)
	add	r0, r10, #SHIM_SECTION_TABLE
	mcr	TTBR0(r0)
	ldr	r0, =SHIM_DACR
	mcr	DACR(r0)
	mcr	TLBIALL(r0)
	dsb
	isb
	mrc	SCTLR(r0)
	orr	r0, r0, #(1 << 0) | (1 << 2)	@ M, C
	orr	r0, r0, #(1 << 12)		@ I
	mcr	SCTLR(r0)
	isb
	mov	pc, lr
	.ltorg
endfunc svc_mmu_on

/*
 * HYP mode: an identity map of 1 GiB blocks in the long-descriptor format (1..2 GiB RAM, write-
 * back; 0..1 GiB device memory; the rest unmapped), then the HYP MMU and caches on, and
 * exceptions in Thumb state (HSCTLR.TE), as firmware may leave them.  Keeps r9-r11.
 */
lfunc hyp_mmu_on
	add	r0, r10, #SHIM_BLOCK_TABLE
	ldr	r1, =BLOCK_DEVICE
	ldr	r2, =BLOCK_DEVICE_HI
	ldr	r3, =RAM_START | BLOCK_NORMAL
	mov	r12, #0
	stmia	r0, {r1, r2, r3, r12}		@ 0..1 GiB, 1..2 GiB
	str	r12, [r0, #16]			@ 2..4 GiB: unmapped
	str	r12, [r0, #20]
	str	r12, [r0, #24]
	str	r12, [r0, #28]
	dsb

	ldr	r1, =HMAIR0_ATTRS
	mcr	HMAIR0(r1)
	ldr	r1, =HTCR_VALUE
	mcr	HTCR(r1)
	mov	r1, #0
	mcrr	HTTBR(r0, r1)
	isb
	mcr	TLBIALLH(r0)
	dsb
	isb
	mrc	HSCTLR(r0)
	ldr	r1, =HSCTLR_RES1 | HSCTLR_TE | HSCTLR_C | HSCTLR_M | (1 << 12)	@ I
	orr	r0, r0, r1
	mcr	HSCTLR(r0)
	isb
	mov	pc, lr
	.ltorg
endfunc hyp_mmu_on

/* SVC-mode vectors whose SVC slot answers the debug monitor's enter-SVC request.  Keeps
 * r9-r11. */
lfunc install_monitor
	adr	r0, monitor_vectors
	mcr	VBAR(r0)
	mrc	SCTLR(r0)
	bic	r0, r0, #(1 << 13)		@ V: vectors at VBAR
	mcr	SCTLR(r0)
	isb
	mov	pc, lr
endfunc install_monitor

	.balign	32
monitor_vectors:
	b	.
	b	.
	b	monitor_call
	b	.
	b	.
	b	.
	b	.
	b	.

/*
 * The debug monitor: "svc 0x123456" with r0 = 0x17 returns to the caller in SVC mode (not in
 * the caller's mode).  Says so on the serial line; any other call ends the run.  Keeps every
 * register but lr_svc.
 */
lfunc monitor_call
	push	{r0-r4, r10, r11, r12}
	mov	r4, lr
	ldr	r1, [r4, #-4]
	bic	r1, r1, #0xff000000
	ldr	r2, =0x123456
	cmp	r1, r2
	cmpeq	r0, #0x17
	adrne	r0, unknown_call
	bne	shim_fail
	adr	r0, monitor_line
	bl	put_string
	mrs	r0, spsr
	bl	put_hex
	adr	r0, monitor_line_end
	bl	put_string
	mov	lr, r4
	pop	{r0-r4, r10, r11, r12}
	mov	pc, lr				@ stays in SVC mode
	.ltorg

monitor_line:
	.asciz	"KOVRA-SHIM monitor=enter-svc caller_cpsr="
monitor_line_end:
	.asciz	"\r\n"
unknown_call:
	.asciz	"unknown supervisor call"
	.balign	4
endfunc monitor_call

/* r0 = text: writes it.  Destroys r0-r2. */
func put_string
	ldr	r1, =UART_DATA
1:	ldrb	r2, [r0], #1
	cmp	r2, #0
	strne	r2, [r1]
	bne	1b
	mov	pc, lr
	.ltorg
endfunc put_string

/* r0 = value: writes 8 hex digits.  Destroys r0-r3. */
func put_hex
	ldr	r1, =UART_DATA
	mov	r3, #28
1:	mov	r2, r0, lsr r3
	and	r2, r2, #0xf
	cmp	r2, #10
	addlo	r2, r2, #'0'
	addhs	r2, r2, #'a' - 10
	str	r2, [r1]
	subs	r3, r3, #4
	bpl	1b
	mov	pc, lr
	.ltorg
endfunc put_hex

/* r0 = " key=" text, r1 = value: writes both.  Destroys r0-r3. */
func put_field
	push	{r1, lr}
	bl	put_string
	pop	{r0}
	bl	put_hex
	pop	{pc}
endfunc put_field

/* r0 = message: "KOVRA-SHIM failed: <message>", then the run ends with a failure status. */
func shim_fail
	mov	r4, r0
	adr	r0, failed
	bl	put_string
	mov	r0, r4
	bl	put_string
	adr	r0, failed_end
	bl	put_string
	ldr	r0, =0x20023			@ ADP_Stopped_RunTimeErrorUnknown
	b	end_run
	.ltorg
failed:
	.asciz	"KOVRA-SHIM failed: "
failed_end:
	.asciz	"\r\n"
	.balign	4
endfunc shim_fail

/* r0 = semihosting stop reason: ends the run, with status 0 for ADP_Stopped_ApplicationExit
 * (0x20026) and 1 for any other reason.  Never returns. */
func end_run
	mov	r1, r0
	mov	r0, #0x18			@ semihosting SYS_EXIT
	svc	0x123456
1:	b	1b
endfunc end_run
