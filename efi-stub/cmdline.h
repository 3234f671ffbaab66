// The kernel command line from the load options of the running image.
#ifndef KOVRA_EFI_CMDLINE_H
#define KOVRA_EFI_CMDLINE_H

#include <stdint.h>

#include "uefi/loaded-image.h"

namespace efi_stub {

// The command line and its terminating NUL fit in this many bytes.
inline constexpr int COMMAND_LINE_MAX = 1024;

// The load options as a NUL-terminated UTF-8 command line in pool memory (EfiLoaderData), cut
// at the first NUL or line feed and kept below COMMAND_LINE_MAX bytes. *size_out receives its
// size including the NUL. Returns none when the pool allocation fails.
char *load_options_to_cmdline(EFI_LOADED_IMAGE_PROTOCOL *image, int *size_out);

// Platform hook over the raw load options before the file loader scans them; nothing to do here.
void load_options_hook(void **options, uint32_t *size);

} // namespace efi_stub

#endif
