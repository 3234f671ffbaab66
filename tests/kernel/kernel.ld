/*
 * The test kernel, linked at 0 and run wherever it is loaded: entry at the first byte, then
 * code, read-only data and (in the large variant) the padding.  Nothing in the image is written
 * at run time, so its CRC can be taken while it runs.  BSS (with the stack at its top) follows
 * the image; its size is what the kernel needs behind its image.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(kernel_entry)

STACK_SIZE = 0x1000;

SECTIONS
{
	. = 0;
	.text : {
		kernel_image_start = .;
		KEEP(*(.text.entry))
		*(.text .text.*)
		*(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
	}
	.rodata : {
		*(.rodata .rodata.*)
		/* The image ends on an 8-byte boundary: tests that place the boot image by the
		   kernel's size keep it aligned. */
		. = ALIGN(8);
	}
	.got : {
		*(.got.plt) *(.igot.plt) *(.got) *(.igot)
	}
	.data : {
		*(.data .data.*)
	}
	.padding : {
		KEEP(*(.padding))
	}
	kernel_image_end = .;

	.bss (NOLOAD) : ALIGN(8) {
		kernel_bss_start = .;
		*(.bss .bss.*) *(COMMON)
		. = ALIGN(8);
		. += STACK_SIZE;
		kernel_bss_end = .;
	}

	/DISCARD/ : {
		*(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.interp) *(.dynamic)
		*(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.rel.dyn) *(.rela.dyn)
	}
}

ASSERT(kernel_entry == 0, "the kernel is entered at its first byte")
ASSERT(SIZEOF(.data) == 0, "no writable data in the image: its CRC is taken at run time")
