/* The benchmark programs: entry first, linked at BENCH_ORIGIN (set with --defsym). */
ENTRY(_start)
SECTIONS
{
	. = BENCH_ORIGIN;
	.text : { KEEP(*(.text.entry)) *(.text .text.*) }
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) }
	.bss (NOLOAD) : ALIGN(8) {
		__bss_start__ = .;
		*(.bss .bss.*) *(COMMON)
		. = ALIGN(8);
		__bss_end__ = .;
	}
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.init_array*) *(.fini_array*) *(.comment) }
}
