// PCI I/O: one PCI function's configuration space and location.
#ifndef KOVRA_EFI_UEFI_PCI_IO_H
#define KOVRA_EFI_UEFI_PCI_IO_H

#include "types.h"

constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID{
	0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};

// The element size of one access. The count argument of Read and Write counts such elements, so
// EfiPciIoWidthUint16 with count 2 moves four bytes.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
	EfiPciIoWidthUint8,
	EfiPciIoWidthUint16,
	EfiPciIoWidthUint32,
	EfiPciIoWidthUint64,
};

struct EFI_PCI_IO_PROTOCOL;

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
	EFI_STATUS (*Read)(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width,
			   UINT32 offset, UINTN count, void *buffer);
	EFI_STATUS (*Write)(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width,
			    UINT32 offset, UINTN count, void *buffer);
};

struct EFI_PCI_IO_PROTOCOL_ACCESS {
	EFI_STATUS (*Read)(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width,
			   UINT8 bar_index, UINT64 offset, UINTN count, void *buffer);
	EFI_STATUS (*Write)(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width,
			    UINT8 bar_index, UINT64 offset, UINTN count, void *buffer);
};

// The slots typed void * carry no signature and only keep the later fields at the firmware's
// offsets. Mem and Io take two pointers each, so Pci lands at 24. RomSize, a UINT64, falls at 72,
// and RomImage at 80 ends the fields at 84, padded to 88.
struct EFI_PCI_IO_PROTOCOL {
	static constexpr EFI_GUID guid = EFI_PCI_IO_PROTOCOL_GUID;

	void *PollMem;
	void *PollIo;
	EFI_PCI_IO_PROTOCOL_ACCESS Mem;
	EFI_PCI_IO_PROTOCOL_ACCESS Io;
	EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
	void *CopyMem;
	void *Map;
	void *Unmap;
	void *AllocateBuffer;
	void *FreeBuffer;
	void *Flush;
	EFI_STATUS (*GetLocation)(EFI_PCI_IO_PROTOCOL *self, UINTN *segment, UINTN *bus,
				  UINTN *device, UINTN *function);
	void *Attributes;
	void *GetBarAttributes;
	void *SetBarAttributes;
	UINT64 RomSize;
	void *RomImage;
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 88);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 24);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 72);

// Configuration-space offsets and values the stub reads.
inline constexpr UINT32 PCI_COMMAND_OFFSET = 0x04;
// A 16-bit read here returns the base class in the high byte and the sub-class in the low one. The
// class constants therefore hold base << 8 | sub, so 0x0604 is base class 0x06, sub-class 0x04.
inline constexpr UINT32 PCI_CLASS_CODE_OFFSET = 0x0a; // sub-class, then base class
inline constexpr UINT16 EFI_PCI_COMMAND_BUS_MASTER = 0x0004;
inline constexpr UINT16 PCI_CLASS_DISPLAY_VGA = 0x0300;
inline constexpr UINT16 PCI_CLASS_BRIDGE_P2P = 0x0604;

#endif
