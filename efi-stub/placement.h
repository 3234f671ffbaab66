// Where the kernel is decoded on the UEFI road: a 2 MiB-aligned kernel base in the first range of
// the memory map that holds the kernel's block, with 32 MiB kept from kernel base + 0x3000.
#ifndef KOVRA_EFI_PLACEMENT_H
#define KOVRA_EFI_PLACEMENT_H

#include <stdint.h>

#include "kovra/layout.h"
#include "uefi.h"

namespace efi_stub {

inline constexpr uint32_t KERNEL_BLOCK_SIZE = 34u << 20;
inline constexpr uint32_t KERNEL_RESERVE_SIZE = 32u << 20;
inline constexpr uint32_t KERNEL_RESERVE_OFFSET = 0x3000;
inline constexpr uint32_t KERNEL_BASE_ALIGN = 2u << 20;
inline constexpr uint32_t kernel_text_offset = KERNEL_TEXT_OFFSET;

// Claims and keeps the kernel's memory. On success all four outputs are set (image_addr is where
// the kernel is decoded and entered, image_size is 0); on failure none is, and nothing stays
// allocated. A kernel that would not fit the room kept for it is refused.
EFI_STATUS reserve_kernel_region(uint32_t *image_addr, uint32_t *image_size,
				 uint32_t *reserve_addr, uint32_t *reserve_size);

// Copies image_size bytes of the image at *image_addr to a block of alloc_size bytes at
// preferred_addr, or else at the first fitting place at or above min_addr aligned to align;
// *image_addr receives the new address. The boot does not call it.
EFI_STATUS relocate_image(uint32_t *image_addr, uint32_t image_size, uint32_t alloc_size,
			  uint32_t preferred_addr, uint32_t align, uint32_t min_addr);

} // namespace efi_stub

#endif
