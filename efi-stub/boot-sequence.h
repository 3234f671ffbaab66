// The preparation steps between the kernel's memory reservation and the device tree, in their
// fixed order, ending in the exit from boot services.
#ifndef KOVRA_EFI_BOOT_SEQUENCE_H
#define KOVRA_EFI_BOOT_SEQUENCE_H

#include <stdint.h>

#include "uefi.h"
#include "uefi/loaded-image.h"

namespace efi_stub {

// The empty memory-reservation record the kernel reads: two 32-bit words and a 64-bit one.
struct memreserve_table {
	uint32_t size;
	uint32_t count;
	uint64_t next;
};
static_assert(sizeof(memreserve_table) == 16);

constexpr EFI_GUID KOVRA_EFI_MEMRESERVE_CONFIG_TABLE_GUID{
	0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

// Runs the steps; returns only when the boot failed, with the failing step's status.
EFI_STATUS stub_boot_sequence(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL *image,
			      uint32_t image_addr, const char *cmdline);

} // namespace efi_stub

#endif
