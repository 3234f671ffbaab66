/* EFI entry of the decompressor. */
#include "asm.h"

	.section .boot.efi, "ax"
func efi_enter_decompressor
	b	.
endfunc efi_enter_decompressor
