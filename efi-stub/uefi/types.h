// UEFI base types for the 32-bit ARM binding: pointers and UINTN are 32 bits wide, every 64-bit
// field is 8-byte aligned, and the firmware is called with the ARM procedure call standard.
// Status values, GUIDs, memory descriptors and device-path nodes. The static_asserts pin each
// record to the firmware's byte layout, also in the 32-bit host build of the unit tests.
#ifndef KOVRA_EFI_UEFI_TYPES_H
#define KOVRA_EFI_UEFI_TYPES_H

#include <stddef.h>
#include <stdint.h>

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using INT32 = int32_t;
using UINTN = uint32_t;
using BOOLEAN = uint8_t;
using CHAR16 = char16_t;
// 64-bit values keep the ARM EABI's 8-byte alignment inside records, also on a 32-bit x86 host.
typedef uint64_t UINT64 __attribute__((aligned(8)));
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;
using EFI_HANDLE = void *;
using EFI_EVENT = void *;
using EFI_TPL = UINTN;

static_assert(sizeof(void *) == 4 && sizeof(UINTN) == 4, "the 32-bit binding");

// ---- Status ---------------------------------------------------------------------------------

inline constexpr UINTN EFI_ERROR_BIT = 0x80000000u;

enum EFI_STATUS : UINTN {
	EFI_SUCCESS = 0,
	EFI_LOAD_ERROR = EFI_ERROR_BIT | 1,
	EFI_INVALID_PARAMETER = EFI_ERROR_BIT | 2,
	EFI_UNSUPPORTED = EFI_ERROR_BIT | 3,
	EFI_BAD_BUFFER_SIZE = EFI_ERROR_BIT | 4,
	EFI_BUFFER_TOO_SMALL = EFI_ERROR_BIT | 5,
	EFI_NOT_READY = EFI_ERROR_BIT | 6,
	EFI_DEVICE_ERROR = EFI_ERROR_BIT | 7,
	EFI_WRITE_PROTECTED = EFI_ERROR_BIT | 8,
	EFI_OUT_OF_RESOURCES = EFI_ERROR_BIT | 9,
	EFI_VOLUME_CORRUPTED = EFI_ERROR_BIT | 10,
	EFI_VOLUME_FULL = EFI_ERROR_BIT | 11,
	EFI_NO_MEDIA = EFI_ERROR_BIT | 12,
	EFI_MEDIA_CHANGED = EFI_ERROR_BIT | 13,
	EFI_NOT_FOUND = EFI_ERROR_BIT | 14,
	EFI_ACCESS_DENIED = EFI_ERROR_BIT | 15,
	EFI_NO_RESPONSE = EFI_ERROR_BIT | 16,
	EFI_NO_MAPPING = EFI_ERROR_BIT | 17,
	EFI_TIMEOUT = EFI_ERROR_BIT | 18,
	EFI_NOT_STARTED = EFI_ERROR_BIT | 19,
	EFI_ALREADY_STARTED = EFI_ERROR_BIT | 20,
	EFI_ABORTED = EFI_ERROR_BIT | 21,
	EFI_INCOMPATIBLE_VERSION = EFI_ERROR_BIT | 25,
	EFI_SECURITY_VIOLATION = EFI_ERROR_BIT | 26,
	EFI_CRC_ERROR = EFI_ERROR_BIT | 27,
	EFI_END_OF_FILE = EFI_ERROR_BIT | 31,
};
static_assert(sizeof(EFI_STATUS) == 4);

constexpr bool efi_error(EFI_STATUS status) { return (status & EFI_ERROR_BIT) != 0; }

// ---- GUIDs, in the firmware's in-memory form --------------------------------------------------
// The named GUIDs are constants of each translation unit (not inline variables): the image's code
// reaches its own copy relative to itself, where a shared (weak) definition would be reached
// through the global offset table.

struct EFI_GUID {
	UINT32 data1;
	UINT16 data2;
	UINT16 data3;
	UINT8 data4[8];

	constexpr bool operator==(const EFI_GUID &other) const
	{
		if (data1 != other.data1 || data2 != other.data2 || data3 != other.data3)
			return false;
		for (int i = 0; i < 8; ++i)
			if (data4[i] != other.data4[i])
				return false;
		return true;
	}
};
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);

// ---- Memory ----------------------------------------------------------------------------------

enum EFI_MEMORY_TYPE : UINT32 {
	EfiReservedMemoryType,
	EfiLoaderCode,
	EfiLoaderData,
	EfiBootServicesCode,
	EfiBootServicesData,
	EfiRuntimeServicesCode,
	EfiRuntimeServicesData,
	EfiConventionalMemory,
	EfiUnusableMemory,
	EfiACPIReclaimMemory,
	EfiACPIMemoryNVS,
	EfiMemoryMappedIO,
	EfiMemoryMappedIOPortSpace,
	EfiPalCode,
	EfiPersistentMemory,
	EfiMaxMemoryType,
};
static_assert(sizeof(EFI_MEMORY_TYPE) == 4);

enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress };

inline constexpr UINTN EFI_PAGE_SIZE = 0x1000;
inline constexpr unsigned EFI_PAGE_SHIFT = 12;

struct EFI_MEMORY_DESCRIPTOR {
	UINT32 Type;
	EFI_PHYSICAL_ADDRESS PhysicalStart;
	EFI_VIRTUAL_ADDRESS VirtualStart;
	UINT64 NumberOfPages;
	UINT64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

// Attribute bits of a memory descriptor.
inline constexpr UINT64 EFI_MEMORY_UC = 0x1ull;
inline constexpr UINT64 EFI_MEMORY_WB = 0x8ull;
inline constexpr UINT64 EFI_MEMORY_XP = 0x4000ull;
inline constexpr UINT64 EFI_MEMORY_RO = 0x20000ull;
inline constexpr UINT64 EFI_MEMORY_HOT_PLUGGABLE = 0x100000ull;
inline constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

inline constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;

// ---- Device paths ----------------------------------------------------------------------------
// A device path is a chain of nodes of Length bytes each (little-endian, unaligned), ending with
// an end node.

struct EFI_DEVICE_PATH_PROTOCOL {
	UINT8 Type;
	UINT8 SubType;
	UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

inline constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
inline constexpr UINT8 HW_VENDOR_DP = 0x04;
inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
inline constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7f;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;

constexpr UINT16 device_path_node_length(const EFI_DEVICE_PATH_PROTOCOL &node)
{
	return static_cast<UINT16>(node.Length[0] | (node.Length[1] << 8));
}

// ---- Time ------------------------------------------------------------------------------------

struct EFI_TIME {
	UINT16 Year;
	UINT8 Month;
	UINT8 Day;
	UINT8 Hour;
	UINT8 Minute;
	UINT8 Second;
	UINT8 Pad1;
	UINT32 Nanosecond;
	int16_t TimeZone;
	UINT8 Daylight;
	UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

#endif
