// The EFI stub's one way into the decompressor (boot/efi-entry.S): called once, after
// ExitBootServices has succeeded, with the kernel's address (its base + KERNEL_TEXT_OFFSET, in
// memory the stub has reserved, the 16 KiB below it included) and the finished device tree for
// the kernel.  It decodes the kernel there and enters it; it never returns.
#ifndef KOVRA_EFI_ENTRY_H
#define KOVRA_EFI_ENTRY_H

#include <stdint.h>

extern "C" [[noreturn]] void efi_enter_decompressor(uint32_t kernel_address,
                                                    uint32_t device_tree_address,
                                                    uint32_t device_tree_size);

#endif
