// Whether UEFI Secure Boot is in force, judged from "SecureBoot", "SetupMode" and "MokSBStateRT".
#ifndef KOVRA_EFI_SECURE_BOOT_H
#define KOVRA_EFI_SECURE_BOOT_H

#include <stdint.h>

namespace efi_stub {

enum secure_boot_mode : uint32_t {
	SECURE_BOOT_MODE_UNDETERMINED = 1,
	SECURE_BOOT_MODE_DISABLED = 2,
	SECURE_BOOT_MODE_ENABLED = 3,
};

// Reads the variables afresh at every call; never returns 0.
secure_boot_mode get_secure_boot_mode();

} // namespace efi_stub

#endif
