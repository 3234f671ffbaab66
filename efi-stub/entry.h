// The EFI application's entry point and its first steps.
#ifndef KOVRA_EFI_STUB_ENTRY_H
#define KOVRA_EFI_STUB_ENTRY_H

#include "uefi/loaded-image.h"

// The PE entry point (A32 code), called by the firmware with the ARM procedure call standard.
// Returns only on failure.
extern "C" EFI_STATUS efi_app_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE *system_table);

namespace efi_stub {

// The command line from the load options with the stub's options applied; *cmdline_out receives
// it (pool memory) on success and is left alone on failure.
EFI_STATUS stub_get_command_line(EFI_LOADED_IMAGE_PROTOCOL *image, char **cmdline_out);

} // namespace efi_stub

#endif
