// Memory protection of a loaded image region through the firmware's memory attribute protocol.
#ifndef KOVRA_EFI_IMAGE_PROTECTION_H
#define KOVRA_EFI_IMAGE_PROTECTION_H

#include <stdint.h>

namespace efi_stub {

// Makes [base, base + code_size) read-only and executable and the rest of the image_size bytes
// at base non-executable. Nothing without the protocol, and nothing for a code part larger
// than the image; a failing call ends it with a warning, undoing nothing.
void protect_image_region(uint32_t base, uint32_t image_size, uint32_t code_size);

} // namespace efi_stub

#endif
