// The UEFI interface of the EFI stub, 32-bit ARM binding: base types and the system table with
// its services. Each protocol has its own header in uefi/, included where it is used.
#ifndef KOVRA_EFI_UEFI_H
#define KOVRA_EFI_UEFI_H

#include "uefi/tables.h"
#include "uefi/types.h"

#endif
