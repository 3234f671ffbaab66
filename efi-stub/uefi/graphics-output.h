// Graphics output: an adapter's modes and its frame buffer.
#ifndef KOVRA_EFI_UEFI_GRAPHICS_OUTPUT_H
#define KOVRA_EFI_UEFI_GRAPHICS_OUTPUT_H

#include "types.h"

constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID{
	0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};

// With PixelBitMask, PixelInformation gives the layout. With PixelBltOnly there is no linear frame
// buffer, only Blt.
enum EFI_GRAPHICS_PIXEL_FORMAT : UINT32 {
	PixelRedGreenBlueReserved8BitPerColor,
	PixelBlueGreenRedReserved8BitPerColor,
	PixelBitMask,
	PixelBltOnly,
	PixelFormatMax,
};

// These masks are read only when PixelFormat is PixelBitMask.
struct EFI_PIXEL_BITMASK {
	UINT32 RedMask;
	UINT32 GreenMask;
	UINT32 BlueMask;
	UINT32 ReservedMask;
};
static_assert(sizeof(EFI_PIXEL_BITMASK) == 16);

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
	UINT32 Version;
	UINT32 HorizontalResolution;
	UINT32 VerticalResolution;
	EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
	EFI_PIXEL_BITMASK PixelInformation;
	// This can exceed HorizontalResolution, so a row's stride is PixelsPerScanLine pixels, not the
	// width.
	UINT32 PixelsPerScanLine;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelFormat) == 12);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine) == 32);

// Valid mode numbers run from 0 to MaxMode - 1, and Mode is the current one. UINT64 alignment puts
// FrameBufferBase at 16 and pads the size to 32.
struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
	UINT32 MaxMode;
	UINT32 Mode;
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
	UINTN SizeOfInfo;
	EFI_PHYSICAL_ADDRESS FrameBufferBase;
	UINTN FrameBufferSize;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 32);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 16);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferSize) == 24);

// Only declared, so Blt is never given pixel contents here.
struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL;
enum EFI_GRAPHICS_OUTPUT_BLT_OPERATION : UINT32;

// Three 4-byte function pointers put Mode at 12.
struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
	static constexpr EFI_GUID guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

	EFI_STATUS (*QueryMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 mode_number,
				UINTN *size_of_info, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info);
	EFI_STATUS (*SetMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 mode_number);
	EFI_STATUS (*Blt)(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *buffer,
			  EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, UINTN source_x,
			  UINTN source_y, UINTN destination_x, UINTN destination_y, UINTN width,
			  UINTN height, UINTN delta);
	EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL) == 16);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == 12);

#endif
