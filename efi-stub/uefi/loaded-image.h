// The loaded image protocol: where the running image lies, where it came from and its load
// options.
#ifndef KOVRA_EFI_UEFI_LOADED_IMAGE_H
#define KOVRA_EFI_UEFI_LOADED_IMAGE_H

#include "tables.h"

constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID{
	0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// The firmware fills this record, and the field order and padding must match its layout.
// ImageSize, a UINT64, sits at 40 rather than 36 because of 8-byte alignment. For the same reason
// the record ends at 60 but is padded to 64.
struct EFI_LOADED_IMAGE_PROTOCOL {
	static constexpr EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

	UINT32 Revision;
	EFI_HANDLE ParentHandle;
	EFI_SYSTEM_TABLE *SystemTable;
	EFI_HANDLE DeviceHandle;
	EFI_DEVICE_PATH_PROTOCOL *FilePath;
	void *Reserved;
	// The size of LoadOptions in bytes, not in characters.
	UINT32 LoadOptionsSize;
	void *LoadOptions;
	void *ImageBase;
	UINT64 ImageSize;
	EFI_MEMORY_TYPE ImageCodeType;
	EFI_MEMORY_TYPE ImageDataType;
	// The slot is typed so that the record's size and offsets match the firmware's.
	EFI_STATUS (*Unload)(EFI_HANDLE image_handle);
};
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 64);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 16);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56);

#endif
