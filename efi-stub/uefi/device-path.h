// Device-path protocols: the path installed on a handle, and the conversion of text into a
// device path.
#ifndef KOVRA_EFI_UEFI_DEVICE_PATH_H
#define KOVRA_EFI_UEFI_DEVICE_PATH_H

#include "types.h"

constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID{
	0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID{
	0x05c99a21, 0xc70f, 0x4ad2, {0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e}};

// Its functions take no protocol pointer: the firmware has one converter.
struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
	static constexpr EFI_GUID guid = EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;

	EFI_DEVICE_PATH_PROTOCOL *(*ConvertTextToDeviceNode)(const CHAR16 *text_device_node);
	EFI_DEVICE_PATH_PROTOCOL *(*ConvertTextToDevicePath)(const CHAR16 *text_device_path);
};
static_assert(sizeof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL) == 8);

#endif
