/* The boot shim, linked at 0 and run wherever it is placed: code only, in front of the
 * parameter block at offset 0xf00 (SHIM_PARAMS in shim.h). */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(shim_entry)

SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
	}
	shim_code_end = .;
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}

ASSERT(shim_entry == 0, "the shim starts at its first byte")
ASSERT(shim_code_end <= 0xf00, "the shim's code runs into its parameter block")
