// The random number generator protocol.
#ifndef KOVRA_EFI_UEFI_RNG_H
#define KOVRA_EFI_UEFI_RNG_H

#include "types.h"

constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID{
	0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};
// An algorithm GUID that can be passed to GetRNG or found in the list that GetInfo returns.
constexpr EFI_GUID EFI_RNG_ALGORITHM_RAW{
	0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};

using EFI_RNG_ALGORITHM = EFI_GUID;

struct EFI_RNG_PROTOCOL {
	static constexpr EFI_GUID guid = EFI_RNG_PROTOCOL_GUID;

	// algorithm_list_size is in bytes. If the buffer is too small, the call returns
	// EFI_BUFFER_TOO_SMALL and sets the size needed.
	EFI_STATUS (*GetInfo)(EFI_RNG_PROTOCOL *self, UINTN *algorithm_list_size,
			      EFI_RNG_ALGORITHM *algorithm_list);
	// A null algorithm asks for the firmware's default one.
	EFI_STATUS (*GetRNG)(EFI_RNG_PROTOCOL *self, const EFI_RNG_ALGORITHM *algorithm,
			     UINTN value_length, UINT8 *value);
};
static_assert(sizeof(EFI_RNG_PROTOCOL) == 8);
static_assert(offsetof(EFI_RNG_PROTOCOL, GetRNG) == 4);

#endif
