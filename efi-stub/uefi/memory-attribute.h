// The memory attribute protocol: read-only and execute-protect attributes of memory ranges.
#ifndef KOVRA_EFI_UEFI_MEMORY_ATTRIBUTE_H
#define KOVRA_EFI_UEFI_MEMORY_ATTRIBUTE_H

#include "types.h"

constexpr EFI_GUID EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID{
	0xf4560cf6, 0x40ec, 0x4b4a, {0xa1, 0x92, 0xbf, 0x1d, 0x57, 0xd0, 0xb1, 0x89}};

// Each function works on the range from base_address of length bytes. Each takes or returns a mask
// of descriptor attribute bits such as EFI_MEMORY_RO and EFI_MEMORY_XP.
struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
	static constexpr EFI_GUID guid = EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID;

	EFI_STATUS (*GetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *self,
					  EFI_PHYSICAL_ADDRESS base_address, UINT64 length,
					  UINT64 *attributes);
	// SetMemoryAttributes adds the given bits to the range, and ClearMemoryAttributes removes
	// them.
	EFI_STATUS (*SetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *self,
					  EFI_PHYSICAL_ADDRESS base_address, UINT64 length,
					  UINT64 attributes);
	EFI_STATUS (*ClearMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *self,
					    EFI_PHYSICAL_ADDRESS base_address, UINT64 length,
					    UINT64 attributes);
};
static_assert(sizeof(EFI_MEMORY_ATTRIBUTE_PROTOCOL) == 12);

#endif
