// The simple file system protocol and the file protocol it opens, with the file information
// record.
#ifndef KOVRA_EFI_UEFI_FILE_H
#define KOVRA_EFI_UEFI_FILE_H

#include "types.h"

constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID{
	0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
// Passed to GetInfo as information_type to obtain an EFI_FILE_INFO record.
constexpr EFI_GUID EFI_FILE_INFO_ID{
	0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// The open modes are bit flags for Open. EFI_FILE_MODE_CREATE is the top bit of the 64-bit mode.
inline constexpr UINT64 EFI_FILE_MODE_READ = 0x1;
inline constexpr UINT64 EFI_FILE_MODE_WRITE = 0x2;
inline constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ull;
// This is an attribute bit, tested in EFI_FILE_INFO::Attribute, not an open mode.
inline constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;

// Only declared, because only the revision 2 members take it.
struct EFI_FILE_IO_TOKEN;

// Revision is 8 bytes, and then each function pointer is 4 bytes in this 32-bit binding: Open sits
// at 8, Read at 8 + 3*4 = 20.
struct EFI_FILE_PROTOCOL {
	UINT64 Revision;
	EFI_STATUS (*Open)(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **new_handle,
			   const CHAR16 *file_name, UINT64 open_mode, UINT64 attributes);
	EFI_STATUS (*Close)(EFI_FILE_PROTOCOL *self);
	EFI_STATUS (*Delete)(EFI_FILE_PROTOCOL *self);
	// buffer_size goes in as the room in buffer and comes back as the bytes read.
	EFI_STATUS (*Read)(EFI_FILE_PROTOCOL *self, UINTN *buffer_size, void *buffer);
	EFI_STATUS (*Write)(EFI_FILE_PROTOCOL *self, UINTN *buffer_size, void *buffer);
	EFI_STATUS (*GetPosition)(EFI_FILE_PROTOCOL *self, UINT64 *position);
	EFI_STATUS (*SetPosition)(EFI_FILE_PROTOCOL *self, UINT64 position);
	// When buffer is too small, GetInfo returns EFI_BUFFER_TOO_SMALL and sets buffer_size to the
	// size it needs.
	EFI_STATUS (*GetInfo)(EFI_FILE_PROTOCOL *self, const EFI_GUID *information_type,
			      UINTN *buffer_size, void *buffer);
	EFI_STATUS (*SetInfo)(EFI_FILE_PROTOCOL *self, const EFI_GUID *information_type,
			      UINTN buffer_size, void *buffer);
	EFI_STATUS (*Flush)(EFI_FILE_PROTOCOL *self);
	// Revision 2.
	EFI_STATUS (*OpenEx)(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **new_handle,
			     const CHAR16 *file_name, UINT64 open_mode, UINT64 attributes,
			     EFI_FILE_IO_TOKEN *token);
	EFI_STATUS (*ReadEx)(EFI_FILE_PROTOCOL *self, EFI_FILE_IO_TOKEN *token);
	EFI_STATUS (*WriteEx)(EFI_FILE_PROTOCOL *self, EFI_FILE_IO_TOKEN *token);
	EFI_STATUS (*FlushEx)(EFI_FILE_PROTOCOL *self, EFI_FILE_IO_TOKEN *token);
};
// The size is 8 plus 14 pointers of 4 bytes each, which is 64.
static_assert(sizeof(EFI_FILE_PROTOCOL) == 64);
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 20);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 36);
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 44);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
	static constexpr EFI_GUID guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;

	UINT64 Revision;
	EFI_STATUS (*OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self, EFI_FILE_PROTOCOL **root);
};
// OpenVolume ends at 12, and the 8-byte alignment of UINT64 pads the struct to 16.
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);

// GetInfo's record for EFI_FILE_INFO_ID: a header of 0x50 bytes, then the NUL-terminated name.
struct EFI_FILE_INFO {
	// Size is the whole record including the name, while FileSize is the file's content length.
	UINT64 Size;
	UINT64 FileSize;
	UINT64 PhysicalSize;
	// With three 16-byte EFI_TIME fields after 24 bytes, Attribute lands at 72.
	EFI_TIME CreateTime;
	EFI_TIME LastAccessTime;
	EFI_TIME ModificationTime;
	UINT64 Attribute;
	// CHAR16 FileName[]
};
static_assert(sizeof(EFI_FILE_INFO) == 0x50);
static_assert(offsetof(EFI_FILE_INFO, FileSize) == 8);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);

#endif
