// The UEFI system table and its two service tables (32-bit ARM binding), with the event,
// timer and configuration-table definitions that go with them. Every table keeps all of its slots
// so that its layout is the firmware's; the protocols have headers of their own beside this one.
#ifndef KOVRA_EFI_UEFI_TABLES_H
#define KOVRA_EFI_UEFI_TABLES_H

#include "types.h"

// ---- Table header ----------------------------------------------------------------------------------

struct EFI_TABLE_HEADER {
	// HeaderSize counts the whole table, header included. CRC32 is taken over those bytes with the
	// CRC32 field itself set to zero.
	UINT64 Signature;
	UINT32 Revision;
	UINT32 HeaderSize;
	UINT32 CRC32;
	UINT32 Reserved;
};
// The 8-byte Signature and four UINT32s make 24 bytes, the offset of each table's first function
// slot.
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// "IBI SYST" read as a little-endian 64-bit value.
inline constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;
// The Hdr.Signature values of the boot and runtime services tables, in the same byte-order form as
// the system table's.
inline constexpr uint64_t EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;
inline constexpr uint64_t EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;

// The order gives AllHandles 0, ByRegisterNotify 1 and ByProtocol 2, the values the firmware
// expects.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };

struct EFI_TIME_CAPABILITIES;
struct EFI_CAPSULE_HEADER;
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

using EFI_EVENT_NOTIFY = void (*)(EFI_EVENT event, void *context);

// TimerPeriodic repeats and TimerRelative fires once. Both use trigger_time in 100-nanosecond
// units, so 10000000 is one second.
enum EFI_TIMER_DELAY : UINT32 { TimerCancel, TimerPeriodic, TimerRelative };

// Event types and task priority levels.
inline constexpr UINT32 EVT_TIMER = 0x80000000u;
// EVT_NOTIFY_WAIT runs the notify function when the event is waited on or checked, and
// EVT_NOTIFY_SIGNAL runs it when the event is signalled. Either can be ORed with EVT_TIMER.
inline constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100u;
inline constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200u;
inline constexpr EFI_TPL TPL_APPLICATION = 4;
inline constexpr EFI_TPL TPL_CALLBACK = 8;
inline constexpr EFI_TPL TPL_NOTIFY = 16;
enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };
enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };

// The slots keep the firmware's order and count, Reserved included, because each function is found
// by its offset. That offset is 24 header bytes plus 4 per earlier slot, so HandleProtocol, the
// 17th slot, is at 24 + 16 * 4 = 88.
struct EFI_BOOT_SERVICES {
	EFI_TABLE_HEADER Hdr;

	// RaiseTPL returns the previous level, which is passed back to RestoreTPL. The new level must
	// not be below the current one.
	EFI_TPL (*RaiseTPL)(EFI_TPL new_tpl);
	void (*RestoreTPL)(EFI_TPL old_tpl);

	// pages counts EFI_PAGE_SIZE units, so 3 pages are 12288 bytes. memory is only an output for
	// AllocateAnyPages. For the other two types it is also an input: the upper bound or the exact
	// address.
	EFI_STATUS (*AllocatePages)(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
				    EFI_PHYSICAL_ADDRESS *memory);
	EFI_STATUS (*FreePages)(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
	// If map_size is too small, the call returns EFI_BUFFER_TOO_SMALL and sets map_size to the
	// size needed. Entries lie descriptor_size bytes apart, which may exceed
	// sizeof(EFI_MEMORY_DESCRIPTOR).
	EFI_STATUS (*GetMemoryMap)(UINTN *map_size, EFI_MEMORY_DESCRIPTOR *map, UINTN *map_key,
				   UINTN *descriptor_size, UINT32 *descriptor_version);
	EFI_STATUS (*AllocatePool)(EFI_MEMORY_TYPE pool_type, UINTN size, void **buffer);
	EFI_STATUS (*FreePool)(void *buffer);

	// notify and context are used only when type has a notify bit. The event is released with
	// CloseEvent.
	EFI_STATUS (*CreateEvent)(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
				  void *context, EFI_EVENT *event);
	EFI_STATUS (*SetTimer)(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time);
	// Blocks until one of the events is signalled, then stores its position in index. It may only
	// be called at TPL_APPLICATION.
	EFI_STATUS (*WaitForEvent)(UINTN number_of_events, EFI_EVENT *events, UINTN *index);
	EFI_STATUS (*SignalEvent)(EFI_EVENT event);
	EFI_STATUS (*CloseEvent)(EFI_EVENT event);
	EFI_STATUS (*CheckEvent)(EFI_EVENT event);

	EFI_STATUS (*InstallProtocolInterface)(EFI_HANDLE *handle, const EFI_GUID *protocol,
					       EFI_INTERFACE_TYPE interface_type, void *interface);
	EFI_STATUS (*ReinstallProtocolInterface)(EFI_HANDLE handle, const EFI_GUID *protocol,
						 void *old_interface, void *new_interface);
	EFI_STATUS (*UninstallProtocolInterface)(EFI_HANDLE handle, const EFI_GUID *protocol,
						 void *interface);
	EFI_STATUS (*HandleProtocol)(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface);
	void *Reserved;
	EFI_STATUS (*RegisterProtocolNotify)(const EFI_GUID *protocol, EFI_EVENT event,
					     void **registration);
	EFI_STATUS (*LocateHandle)(EFI_LOCATE_SEARCH_TYPE search_type, const EFI_GUID *protocol,
				   void *search_key, UINTN *buffer_size, EFI_HANDLE *buffer);
	EFI_STATUS (*LocateDevicePath)(const EFI_GUID *protocol,
				       EFI_DEVICE_PATH_PROTOCOL **device_path, EFI_HANDLE *device);
	// Adds or replaces the entry for guid in the system table's ConfigurationTable array. A null
	// table removes the entry.
	EFI_STATUS (*InstallConfigurationTable)(const EFI_GUID *guid, void *table);

	EFI_STATUS (*LoadImage)(BOOLEAN boot_policy, EFI_HANDLE parent_image_handle,
				EFI_DEVICE_PATH_PROTOCOL *device_path, void *source_buffer,
				UINTN source_size, EFI_HANDLE *image_handle);
	EFI_STATUS (*StartImage)(EFI_HANDLE image_handle, UINTN *exit_data_size, CHAR16 **exit_data);
	EFI_STATUS (*Exit)(EFI_HANDLE image_handle, EFI_STATUS exit_status, UINTN exit_data_size,
			   CHAR16 *exit_data);
	EFI_STATUS (*UnloadImage)(EFI_HANDLE image_handle);
	// Fails with EFI_INVALID_PARAMETER when map_key is not the key of the latest memory map. The
	// caller then fetches the map again and retries, calling no other boot service in between.
	EFI_STATUS (*ExitBootServices)(EFI_HANDLE image_handle, UINTN map_key);

	EFI_STATUS (*GetNextMonotonicCount)(UINT64 *count);
	EFI_STATUS (*Stall)(UINTN microseconds);
	// timeout is in seconds, and zero turns the watchdog off.
	EFI_STATUS (*SetWatchdogTimer)(UINTN timeout, UINT64 watchdog_code, UINTN data_size,
				       CHAR16 *watchdog_data);

	EFI_STATUS (*ConnectController)(EFI_HANDLE controller, EFI_HANDLE *driver_image,
					EFI_DEVICE_PATH_PROTOCOL *remaining_device_path,
					BOOLEAN recursive);
	EFI_STATUS (*DisconnectController)(EFI_HANDLE controller, EFI_HANDLE driver_image,
					   EFI_HANDLE child);

	EFI_STATUS (*OpenProtocol)(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface,
				   EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes);
	EFI_STATUS (*CloseProtocol)(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_HANDLE agent,
				    EFI_HANDLE controller);
	EFI_STATUS (*OpenProtocolInformation)(EFI_HANDLE handle, const EFI_GUID *protocol,
					      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries,
					      UINTN *entry_count);

	EFI_STATUS (*ProtocolsPerHandle)(EFI_HANDLE handle, EFI_GUID ***protocols,
					 UINTN *protocol_count);
	// The handle array is allocated from pool, and the caller frees it with FreePool. handle_count
	// receives the number of entries.
	EFI_STATUS (*LocateHandleBuffer)(EFI_LOCATE_SEARCH_TYPE search_type,
					 const EFI_GUID *protocol, void *search_key,
					 UINTN *handle_count, EFI_HANDLE **buffer);
	EFI_STATUS (*LocateProtocol)(const EFI_GUID *protocol, void *registration, void **interface);
	// After the handle come pairs of a GUID pointer and an interface, ended by a null pointer.
	EFI_STATUS (*InstallMultipleProtocolInterfaces)(EFI_HANDLE *handle, ...);
	EFI_STATUS (*UninstallMultipleProtocolInterfaces)(EFI_HANDLE handle, ...);

	EFI_STATUS (*CalculateCrc32)(void *data, UINTN data_size, UINT32 *crc32);
	void (*CopyMem)(void *destination, void *source, UINTN length);
	void (*SetMem)(void *buffer, UINTN size, UINT8 value);
	EFI_STATUS (*CreateEventEx)(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
				    const void *context, const EFI_GUID *event_group,
				    EFI_EVENT *event);
};
static_assert(sizeof(EFI_BOOT_SERVICES) == 24 + 44 * 4);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 32);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 44);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 88);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 100);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 108);
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 128);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 152);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 172);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 196);

// The 14 slots after the header stay callable after ExitBootServices. Once SetVirtualAddressMap
// has run, they are called through the converted addresses.
struct EFI_RUNTIME_SERVICES {
	EFI_TABLE_HEADER Hdr;

	EFI_STATUS (*GetTime)(EFI_TIME *time, EFI_TIME_CAPABILITIES *capabilities);
	EFI_STATUS (*SetTime)(EFI_TIME *time);
	EFI_STATUS (*GetWakeupTime)(BOOLEAN *enabled, BOOLEAN *pending, EFI_TIME *time);
	EFI_STATUS (*SetWakeupTime)(BOOLEAN enable, EFI_TIME *time);

	// May be called only once, after ExitBootServices. The map's entries are descriptor_size bytes
	// apart.
	EFI_STATUS (*SetVirtualAddressMap)(UINTN memory_map_size, UINTN descriptor_size,
					   UINT32 descriptor_version,
					   EFI_MEMORY_DESCRIPTOR *virtual_map);
	EFI_STATUS (*ConvertPointer)(UINTN debug_disposition, void **address);

	// data_size goes in as the buffer size in bytes. If it is too small, the call returns
	// EFI_BUFFER_TOO_SMALL and sets it to the size needed.
	EFI_STATUS (*GetVariable)(const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes,
				  UINTN *data_size, void *data);
	EFI_STATUS (*GetNextVariableName)(UINTN *name_size, CHAR16 *name, EFI_GUID *vendor);
	EFI_STATUS (*SetVariable)(const CHAR16 *name, const EFI_GUID *vendor, UINT32 attributes,
				  UINTN data_size, const void *data);

	EFI_STATUS (*GetNextHighMonotonicCount)(UINT32 *high_count);
	void (*ResetSystem)(EFI_RESET_TYPE reset_type, EFI_STATUS reset_status, UINTN data_size,
			    const void *reset_data);

	EFI_STATUS (*UpdateCapsule)(EFI_CAPSULE_HEADER **capsules, UINTN capsule_count,
				    EFI_PHYSICAL_ADDRESS scatter_gather_list);
	EFI_STATUS (*QueryCapsuleCapabilities)(EFI_CAPSULE_HEADER **capsules, UINTN capsule_count,
					       UINT64 *maximum_capsule_size, EFI_RESET_TYPE *reset_type);
	EFI_STATUS (*QueryVariableInfo)(UINT32 attributes, UINT64 *maximum_variable_storage_size,
					UINT64 *remaining_variable_storage_size,
					UINT64 *maximum_variable_size);
};
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 24 + 14 * 4);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 40);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 48);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 56);

// Variable attributes, and the vendor GUID of the firmware's global variables.
inline constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x1;
inline constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
// Runtime access also requires EFI_VARIABLE_BOOTSERVICE_ACCESS, so a persistent runtime variable
// takes all three bits, 0x7.
inline constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x4;
constexpr EFI_GUID EFI_GLOBAL_VARIABLE{
	0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

// NumberOfTableEntries of these lie back to back. The GUID's alignment is 4, so each entry is 20
// bytes with no padding, and entry i starts at byte 20 * i.
struct EFI_CONFIGURATION_TABLE {
	EFI_GUID VendorGuid;
	void *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);

// Configuration tables of the firmware that the stub reads.
constexpr EFI_GUID EFI_DTB_TABLE_GUID{
	0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};
constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID{
	0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};

struct EFI_RT_PROPERTIES_TABLE {
	UINT16 Version;
	UINT16 Length;
	// A clear bit marks a runtime service the firmware does not offer after ExitBootServices.
	UINT32 RuntimeServicesSupported;
};
static_assert(sizeof(EFI_RT_PROPERTIES_TABLE) == 8);
static_assert(offsetof(EFI_RT_PROPERTIES_TABLE, RuntimeServicesSupported) == 4);

// Bit 7, for SetVirtualAddressMap.
inline constexpr UINT32 EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x80;

// Every field after the 24-byte header is 4 bytes wide. ConOut, the sixth, is therefore at 24 + 5
// * 4 = 44, and the record ends at 72 without padding.
struct EFI_SYSTEM_TABLE {
	EFI_TABLE_HEADER Hdr;
	CHAR16 *FirmwareVendor;
	UINT32 FirmwareRevision;
	EFI_HANDLE ConsoleInHandle;
	EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
	EFI_HANDLE ConsoleOutHandle;
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
	EFI_HANDLE StandardErrorHandle;
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
	EFI_RUNTIME_SERVICES *RuntimeServices;
	EFI_BOOT_SERVICES *BootServices;
	UINTN NumberOfTableEntries;
	EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(sizeof(EFI_SYSTEM_TABLE) == 72);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 44);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 60);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68);

#endif
