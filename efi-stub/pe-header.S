/*
 * PE/COFF header of the EFI application, at offset 0x40 of the header block (the word at 0x3c
 * points here). The image is its own memory image: linked at 0, every section's file offset
 * equals its address, and it has no relocations. Two sections: ".text" from 0x1000 to the data
 * section (code, read-only data, payload) and ".data" (512 bytes in the file; its virtual size
 * covers the decompressor's BSS, stack and heap). The sizes come from the linker script.
 */
	.syntax	unified

#include "kovra/layout.h"

#define IMAGE_FILE_MACHINE_ARMTHUMB_MIXED	0x01c2
#define IMAGE_FILE_EXECUTABLE_IMAGE		0x0002
#define IMAGE_FILE_LINE_NUMS_STRIPPED		0x0004
#define IMAGE_FILE_32BIT_MACHINE		0x0100
#define IMAGE_FILE_DEBUG_STRIPPED		0x0200
#define IMAGE_NT_OPTIONAL_HDR32_MAGIC		0x010b
#define IMAGE_SUBSYSTEM_EFI_APPLICATION		10
#define IMAGE_SCN_CNT_CODE			0x00000020
#define IMAGE_SCN_CNT_INITIALIZED_DATA		0x00000040
#define IMAGE_SCN_MEM_EXECUTE			0x20000000
#define IMAGE_SCN_MEM_READ			0x40000000
#define IMAGE_SCN_MEM_WRITE			0x80000000
/* The text section begins behind the header block; sections lie at the data section's alignment. */
#define PE_TEXT_START				HEADER_BLOCK_SIZE
#define PE_SECTION_ALIGNMENT			DATA_SECTION_ALIGN
#define PE_FILE_ALIGNMENT			0x200
#define PE_DATA_FILE_SIZE			DATA_FILE_SIZE
#define PE_DATA_DIRECTORIES			6
#define ARM_NOP					0xe320f000

	.section .head.pe, "a"
	.globl	pe_header
pe_header:
	.ascii	"PE\0\0"

coff_file_header:
	.short	IMAGE_FILE_MACHINE_ARMTHUMB_MIXED	@ Machine
	.short	(section_table_end - section_table) / 40 @ NumberOfSections
	.word	0				@ TimeDateStamp
	.word	0				@ PointerToSymbolTable
	.word	0				@ NumberOfSymbols
	.short	optional_header_end - optional_header	@ SizeOfOptionalHeader
	.short	IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LINE_NUMS_STRIPPED | IMAGE_FILE_32BIT_MACHINE | IMAGE_FILE_DEBUG_STRIPPED

optional_header:
	.short	IMAGE_NT_OPTIONAL_HDR32_MAGIC	@ Magic: PE32
	.byte	0x02				@ MajorLinkerVersion
	.byte	0x14				@ MinorLinkerVersion
	.word	__pe_text_size			@ SizeOfCode
	.word	__pe_data_virtual_size		@ SizeOfInitializedData
	.word	0				@ SizeOfUninitializedData
	.word	efi_app_entry			@ AddressOfEntryPoint (A32)
	.word	PE_TEXT_START			@ BaseOfCode
	.word	__data_start			@ BaseOfData
	.word	0				@ ImageBase
	.word	PE_SECTION_ALIGNMENT		@ SectionAlignment
	.word	PE_FILE_ALIGNMENT		@ FileAlignment
	.short	0, 0				@ Major/MinorOperatingSystemVersion
	.short	3, 0				@ Major/MinorImageVersion
	.short	0, 0				@ Major/MinorSubsystemVersion
	.word	0				@ Win32VersionValue
	.word	__pe_image_size			@ SizeOfImage
	.word	PE_TEXT_START			@ SizeOfHeaders
	.word	0				@ CheckSum
	.short	IMAGE_SUBSYSTEM_EFI_APPLICATION	@ Subsystem
	.short	0				@ DllCharacteristics
	.word	0				@ SizeOfStackReserve
	.word	0				@ SizeOfStackCommit
	.word	0				@ SizeOfHeapReserve
	.word	0				@ SizeOfHeapCommit
	.word	0				@ LoaderFlags
	.word	PE_DATA_DIRECTORIES		@ NumberOfRvaAndSizes
	/* export, import, resource, exception, certificate, base relocation: none */
	.fill	PE_DATA_DIRECTORIES * 2, 4, 0
optional_header_end:

section_table:
	.ascii	".text\0\0\0"			@ Name
	.word	__pe_text_size			@ VirtualSize
	.word	PE_TEXT_START			@ VirtualAddress
	.word	__pe_text_size			@ SizeOfRawData
	.word	PE_TEXT_START			@ PointerToRawData
	.word	0				@ PointerToRelocations
	.word	0				@ PointerToLinenumbers
	.short	0				@ NumberOfRelocations
	.short	0				@ NumberOfLinenumbers
	.word	IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ

	.ascii	".data\0\0\0"			@ Name
	.word	__pe_data_virtual_size		@ VirtualSize
	.word	__data_start			@ VirtualAddress
	.word	PE_DATA_FILE_SIZE		@ SizeOfRawData
	.word	__data_start			@ PointerToRawData
	.word	0				@ PointerToRelocations
	.word	0				@ PointerToLinenumbers
	.short	0				@ NumberOfRelocations
	.short	0				@ NumberOfLinenumbers
	.word	IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE
section_table_end:

	/* Two no-operation instructions close the header; zero bytes follow up to 0x1000. */
	.word	ARM_NOP, ARM_NOP
	.globl	pe_header_end
pe_header_end:
