/*
 * The boot shim's memory, parameter block and the values it presets, and the macro that writes
 * a field of its lines.  The system tests write the parameter block: tests/system/shim.py reads
 * the offsets, flags and preset values from here, so one "#define NAME value" per line.
 * Assembly only.
 */
#ifndef KOVRA_SHIM_H
#define KOVRA_SHIM_H

/* Offsets from the shim's first byte (a 64 KiB boundary). */
#define SHIM_PARAMS		0x0f00	/* parameter block, placed by the test */
#define SHIM_STACK_TOP		0x3000
#define SHIM_SECTION_TABLE	0x4000	/* 16 KiB, short-descriptor level 1 */
#define SHIM_BLOCK_TABLE	0x8000	/* 32 bytes, long-descriptor level 1 */
#define SHIM_END		0x9000

/* The parameter block. */
#define PARAM_MAGIC	0x00	/* "SHIM" */
#define PARAM_ENTRY	0x04
#define PARAM_R0	0x08
#define PARAM_R1	0x0c
#define PARAM_R2	0x10
#define PARAM_FLAGS	0x14

#define SHIM_USER	(1 << 0)	/* enter in user mode; a debug monitor answers svc */
#define SHIM_IRQS_ON	(1 << 1)	/* enter with A, I and F unmasked */
#define SHIM_MMU_ON	(1 << 2)	/* identity map, MMU and caches on (in the current mode) */
#define SHIM_PRESET_HYP	(1 << 3)	/* in HYP mode: junk in the registers the HYP stub sets */
#define SHIM_STUB_CALLS	(1 << 4)	/* in HYP mode: call the image's HYP stub routines
					 * (stub-calls.S) instead of entering the image */

/* The domain access control value of the identity map of SHIM_MMU_ON in SVC mode. */
#define SHIM_DACR		0x55555555	/* every domain: client */

/* What SHIM_PRESET_HYP writes. */
#define PRESET_HCR		0x00086038	/* FMO, IMO, AMO, TWI, TWE, TSC */
#define PRESET_HCPTR		0x00100c00	/* TCP10, TCP11, TTA */
#define PRESET_HSTR		0x00008000	/* T15 */
#define PRESET_HDCR		0x00000fe3	/* HPMN 3; TPMCR, TPM, HPME, TDE, TDA, TDOSA, TDRA */
#define PRESET_HSCTLR		0x70c51818	/* should-be-one bits, TE, I, C */
#define PRESET_VPIDR		0x4a0fc0f1
#define PRESET_VMPIDR		0x80000f0f
#define PRESET_SCTLR_CLEAR	0x00000020	/* CP15BEN */
#define PRESET_SCTLR_SET	0x00180180	/* ITD, SED, WXN, UWXN */
#define PRESET_ICC_HSRE_CLEAR	0x00000008	/* Enable */
#define PRESET_ICH_HCR		0x00000001	/* En */

/* Writes " key=" and the value in reg with put_field (shim.S).  Destroys r0-r3. */
	.macro	field key, reg
	mov	r1, \reg
	adr	r0, 1001f
	bl	put_field
	b	1002f
1001:	.asciz	" \key="
	.balign	4
1002:
	.endm

#endif
