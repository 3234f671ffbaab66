// The device tree the kernel receives on the UEFI road: the firmware's tree copied (or a new empty
// one), its memory reservations removed, "/chosen" with the command line and the UEFI hand-over
// properties; then the exit from boot services with that tree.
#ifndef KOVRA_EFI_DEVICE_TREE_H
#define KOVRA_EFI_DEVICE_TREE_H

#include <stdint.h>

#include "uefi.h"
#include "uefi/loaded-image.h"

namespace efi_stub {

// The pages of the kernel's tree: it is built with this total size and packed at the end.
inline constexpr uint32_t NEW_FDT_SIZE = 0x200000;

// The firmware's device-tree configuration table when its header is valid (*size_out receives
// its total size), else none.
const void *find_firmware_fdt(uint32_t *size_out);

// Builds the kernel's tree in the NEW_FDT_SIZE bytes at fdt: a copy of source (whose buffer
// holds source_size bytes, 0 when unknown), or an empty tree when there is none; packed, with
// the memory-map properties as placeholders of their final length. False when it cannot be
// built (the reason is printed where there is one).
bool build_kernel_fdt(void *fdt, const void *source, uint32_t source_size, const char *cmdline);

// Builds the tree and leaves boot services; on success it enters the decompressor and does not
// return. On failure it has released what it allocated and returns EFI_LOAD_ERROR, or the
// status of the runtime-map buffer's allocation; *exit_attempted (when given) is then set when
// ExitBootServices was called, after which only the memory services may be used.
EFI_STATUS prepare_fdt_and_exit_boot(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL *image,
				     uint32_t image_addr, const char *cmdline,
				     bool *exit_attempted = nullptr);

} // namespace efi_stub

#endif
