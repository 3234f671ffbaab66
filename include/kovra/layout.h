/*
 * The boot image's layout constants: the one place of these numbers for the start-up code
 * (assembly), the C++ of both subsystems and the host tools, the linker script boot/kovra.ld
 * (run through the C preprocessor by the build) and the system tests' Python, which reads the
 * lines below (tests/system/harness/layout.py).  So: one "#define NAME value" per line, the
 * value a plain number, comments in C style.
 */
#ifndef KOVRA_LAYOUT_H
#define KOVRA_LAYOUT_H

/* The header block in front of the code: start instructions, boot-image header words and the
 * PE/COFF header at PE_HEADER_OFFSET.  boot_entry is its first byte behind it. */
#define HEADER_BLOCK_SIZE	0x1000
#define PE_HEADER_OFFSET	0x40

/* The data section (global offset table, EFI stub data): at a 4 KiB boundary, 512 bytes in the
 * file, and never lower than MIN_DATA_START (see EVICTION_READ_SPAN). */
#define DATA_SECTION_ALIGN	0x1000
#define DATA_FILE_SIZE		0x200
#define MIN_DATA_START		0x12000

/* Behind the image data: BSS, then the start-up stack, then the decompressor's heap. */
#define STACK_SIZE		0x1000
#define HEAP_SIZE		0x10000

/* The kernel goes to RAM start + KERNEL_TEXT_OFFSET; the page directory of the MMU routines
 * fills the PAGE_DIR_SIZE bytes below it.  Without a device tree that says otherwise, RAM starts
 * at the running address rounded down to RAM_GUESS_ALIGN. */
#define KERNEL_TEXT_OFFSET	0x8000
#define PAGE_DIR_SIZE		0x4000
#define RAM_GUESS_ALIGN		0x08000000

/* The start-up defers the caches while the kernel lies above its code but below BSS end +
 * PAGE_DIR_SIZE + CACHE_DEFER_MARGIN. */
#define CACHE_DEFER_MARGIN	0x100000

/* The ARMv4 clean reads this much without a cache type register (twice the largest data cache
 * of those cores), and the image keeps at least this much memory that nothing writes (code,
 * read-only data, payload, zero fill) from that routine up to the data section. */
#define EVICTION_READ_SPAN	0x10000

#endif
