// What the kernel needs in memory, as the running image records it: the size of the decoded
// kernel (the little-endian word behind the XZ payload) and of the kernel's BSS (the "KLSZ"
// record of the extension table). The image reads its own words (kernel-sizes.cpp, relative to
// the running code); the host build of the unit tests links values that the fake firmware
// supplies instead.
#ifndef KOVRA_EFI_KERNEL_SIZES_H
#define KOVRA_EFI_KERNEL_SIZES_H

#include <stdint.h>

namespace efi_stub {

uint32_t kernel_decoded_size();
uint32_t kernel_bss_size_of_image();

} // namespace efi_stub

#endif
