/*
 * The whole boot image, linked at address 0 and run wherever it is loaded.
 *
 *   0x0000  header block: start instructions, boot-image header, PE/COFF header
 *   0x1000  code: start-up sequence, cache routines, kernel entry, EFI entry, the rest
 *           extension table, read-only data, compressed payload + size word, zero fill to 4 KiB
 *           (a short image: zero fill up to MIN_DATA_START)
 *           data section: global offset table, EFI stub data (512 bytes in the file)
 *           BSS, stack (4 KiB), heap (64 KiB): not in the file
 *
 * The build runs this script through the C preprocessor: its numbers come from kovra/layout.h.
 */
#include <kovra/layout.h>

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(image_start)

SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.head))
		. = PE_HEADER_OFFSET;
		KEEP(*(.head.pe))
		. = HEADER_BLOCK_SIZE;
		/* restart_point .. jump_to_kernel in one piece; the cache dispatcher .. EFI entry in
		 * one piece and in this order. */
		KEEP(*(.boot.startup))
		__cache_stretch_start = .;
		KEEP(*(.boot.cache))
		KEEP(*(.boot.cache.ops))
		__cache_routines_end = .;
		KEEP(*(.boot.handover))
		__handover_end = .;
		KEEP(*(.boot.efi))
		__cache_stretch_end = .;
		KEEP(*(.boot.hyp))
		KEEP(*(.boot.*))
		*(.text .text.*)
		*(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
	} = 0

	.ext_table : {
		KEEP(*(.ext_table))
	}

	.rodata : {
		*(.rodata .rodata.*)
	}

	.payload : {
		compressed_payload = .;
		KEEP(*(.payload))
		. = ALIGN(DATA_SECTION_ALIGN);
	} = 0
	/* A short image is padded with zeros up to MIN_DATA_START, so that the ARMv4 clean's eviction
	 * reads find memory that nothing writes behind the routine (EVICTION_READ_SPAN). */
	. = MAX(., MIN_DATA_START);

	.data : {
		__data_start = .;
		__got_start = .;
		*(.got) *(.igot)
		__got_end = .;
		/* The reserved words of a dynamic link; nothing uses them in this static image. */
		*(.got.plt) *(.igot.plt)
		*(.data .data.*)
		. = __data_start + DATA_FILE_SIZE;
	} = 0
	__image_end = .;

	.bss (NOLOAD) : ALIGN(8) {
		__bss_start = .;
		*(.bss .bss.*) *(COMMON)
		. = ALIGN(8);
		__bss_end = .;
	}
	__stack_top = __bss_end + STACK_SIZE;
	__heap_end = __stack_top + HEAP_SIZE;

	/* PE/COFF header values (efi-stub/pe-header.S): the text section runs from 0x1000 to the
	 * data section; the data section's virtual size covers BSS, stack and heap, rounded up to
	 * 4 KiB, so that the firmware gives the image all the memory the decompressor uses. */
	__pe_text_size = __data_start - HEADER_BLOCK_SIZE;
	__pe_data_virtual_size = ALIGN(__heap_end - __data_start, DATA_SECTION_ALIGN);
	__pe_image_size = __data_start + __pe_data_virtual_size;

	/* Kept by the relocation above the decoded kernel for the code that still runs at the
	 * old place: the start-up from restart_point to the end of jump_to_kernel, rounded. */
	__relocation_copy_headroom = (jump_to_kernel_end - restart_point + 256) & ~255;

	/DISCARD/ : {
		*(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.interp) *(.dynamic)
		*(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.rel.dyn) *(.rela.dyn)
	}
	.ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
	.debug_info 0 : { *(.debug_info) }
	.debug_abbrev 0 : { *(.debug_abbrev) }
	.debug_line 0 : { *(.debug_line) }
	.debug_frame 0 : { *(.debug_frame) }
	.debug_str 0 : { *(.debug_str) }
	.debug_line_str 0 : { *(.debug_line_str) }
	.debug_loclists 0 : { *(.debug_loclists) }
	.debug_rnglists 0 : { *(.debug_rnglists) }
	.debug_aranges 0 : { *(.debug_aranges) }
	.debug_loc 0 : { *(.debug_loc) }
	.debug_ranges 0 : { *(.debug_ranges) }
	.symtab 0 : { *(.symtab) }
	.strtab 0 : { *(.strtab) }
	.shstrtab 0 : { *(.shstrtab) }
}

/* Layout rules. */
ASSERT(image_start == 0, "the start instructions must begin the image")
ASSERT(boot_entry == HEADER_BLOCK_SIZE, "boot_entry must sit right behind the 4 KiB header block")
ASSERT(boot_image_header == 0x24, "the boot-image header words begin at 0x24")
ASSERT(restart_point < got_fixup_entry && got_fixup_entry < cpu_cache_dispatch, "start-up order")
ASSERT(cpu_cache_dispatch == __cache_stretch_start, "the cache stretch begins with the dispatcher")
ASSERT(hyp_kernel_entry_vectors >= __cache_routines_end &&
       hyp_kernel_entry_vectors - __cache_routines_end < 32,
       "the HYP kernel-entry vectors follow the cache routines (alignment padding only)")
ASSERT(jump_to_kernel == hyp_kernel_entry_vectors + 32, "jump_to_kernel follows its vectors")
ASSERT(jump_to_kernel_end <= jump_to_kernel_from_hyp && jump_to_kernel_from_hyp < __handover_end,
       "jump_to_kernel precedes its HYP variant")
ASSERT(efi_enter_decompressor == __handover_end, "the EFI entry follows the kernel entry")
ASSERT(efi_enter_decompressor < __cache_stretch_end, "the EFI entry closes the cache stretch")
ASSERT((hyp_kernel_entry_vectors & 31) == 0, "HYP kernel-entry vectors need 32-byte alignment")
ASSERT((hyp_stub_vector_table & 31) == 0, "HYP stub vectors need 32-byte alignment")
ASSERT(hyp_stub_vector_table >= got_fixup_entry, "the HYP stub must survive the decoded kernel")
ASSERT((__data_start & (DATA_SECTION_ALIGN - 1)) == 0, "the data section starts on a 4 KiB boundary")
ASSERT(__image_end - __data_start == DATA_FILE_SIZE, "the data section is 512 bytes in the file")
ASSERT((__bss_start & 7) == 0 && (__bss_end & 7) == 0, "BSS bounds are 8-byte aligned")
ASSERT(__bss_start == __image_end, "BSS begins at the image end")
ASSERT((image_ext_table & 3) == 0, "the extension table is word aligned")
ASSERT(pe_header == PE_HEADER_OFFSET, "the PE header begins at 0x40")
ASSERT(pe_header_end == 0x140, "the PE header ends at 0x140")
ASSERT((efi_app_entry & 3) == 0, "the EFI entry point is A32 code")
ASSERT(decompressed_size_word + 4 == compressed_payload_end, "the size word ends the payload")
/* The copy starts at least at got_fixup_entry + 1 + headroom - 255; the code that still runs
 * at the old place (copy loop, clean routines) ends before jump_to_kernel_end. */
ASSERT(got_fixup_entry + 1 + __relocation_copy_headroom - 255 >= jump_to_kernel_end,
       "relocation headroom too small: the copy could overwrite running code")
ASSERT((mmu_v4_flush & ~63) + EVICTION_READ_SPAN <= __data_start,
       "the ARMv4 clean's eviction reads would reach the data section")
