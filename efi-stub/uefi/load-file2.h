// LoadFile2: a file (for the stub, the initrd) offered on a device path by the firmware or a
// boot loader.
#ifndef KOVRA_EFI_UEFI_LOAD_FILE2_H
#define KOVRA_EFI_UEFI_LOAD_FILE2_H

#include "types.h"

constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID{
	0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};

struct EFI_LOAD_FILE2_PROTOCOL {
	static constexpr EFI_GUID guid = EFI_LOAD_FILE2_PROTOCOL_GUID;

	EFI_STATUS (*LoadFile)(EFI_LOAD_FILE2_PROTOCOL *self, EFI_DEVICE_PATH_PROTOCOL *file_path,
			       BOOLEAN boot_policy, UINTN *buffer_size, void *buffer);
};
static_assert(sizeof(EFI_LOAD_FILE2_PROTOCOL) == 4);

#endif
