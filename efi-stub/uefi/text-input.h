// Simple text input: key strokes, and the event that signals a waiting key.
#ifndef KOVRA_EFI_UEFI_TEXT_INPUT_H
#define KOVRA_EFI_UEFI_TEXT_INPUT_H

#include "types.h"

constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID{
	0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// A printable key arrives in UnicodeChar. A special key arrives in ScanCode, with UnicodeChar
// zero.
struct EFI_INPUT_KEY {
	UINT16 ScanCode;
	CHAR16 UnicodeChar;
};
static_assert(sizeof(EFI_INPUT_KEY) == 4);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
	static constexpr EFI_GUID guid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;

	EFI_STATUS (*Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *self, BOOLEAN extended_verification);
	EFI_STATUS (*ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *self, EFI_INPUT_KEY *key);
	// An event to pass to WaitForEvent, signalled when a key is waiting for ReadKeyStroke. It sits
	// at 8, after the two function slots.
	EFI_EVENT WaitForKey;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 12);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 8);

#endif
