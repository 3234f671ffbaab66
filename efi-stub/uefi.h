// UEFI definitions for the 32-bit ARM binding: pointers and UINTN are 32 bits wide, every 64-bit
// field is 8-byte aligned, and the firmware is called with the ARM procedure call standard.
// Only what the EFI stub uses is typed in detail; every table keeps all of its slots so that its
// layout is the firmware's. The static_asserts pin each record to the firmware's byte layout,
// also in the 32-bit host build of the unit tests.
#ifndef KOVRA_EFI_UEFI_H
#define KOVRA_EFI_UEFI_H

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

constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID{
	0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID{
	0x387477c2, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID{
	0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};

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

inline constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ull;
inline constexpr UINT64 EFI_MEMORY_HOT_PLUGGABLE = 0x100000ull;

// ---- Tables ----------------------------------------------------------------------------------

struct EFI_TABLE_HEADER {
	UINT64 Signature;
	UINT32 Revision;
	UINT32 HeaderSize;
	UINT32 CRC32;
	UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// "IBI SYST" read as a little-endian 64-bit value.
inline constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;
inline constexpr uint64_t EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;
inline constexpr uint64_t EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;

enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };

struct EFI_DEVICE_PATH_PROTOCOL {
	UINT8 Type;
	UINT8 SubType;
	UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

struct EFI_TIME;
struct EFI_TIME_CAPABILITIES;
struct EFI_CAPSULE_HEADER;
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

using EFI_EVENT_NOTIFY = void (*)(EFI_EVENT event, void *context);

enum EFI_TIMER_DELAY : UINT32 { TimerCancel, TimerPeriodic, TimerRelative };
enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };
enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };

struct EFI_BOOT_SERVICES {
	EFI_TABLE_HEADER Hdr;

	EFI_TPL (*RaiseTPL)(EFI_TPL new_tpl);
	void (*RestoreTPL)(EFI_TPL old_tpl);

	EFI_STATUS (*AllocatePages)(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
				    EFI_PHYSICAL_ADDRESS *memory);
	EFI_STATUS (*FreePages)(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
	EFI_STATUS (*GetMemoryMap)(UINTN *map_size, EFI_MEMORY_DESCRIPTOR *map, UINTN *map_key,
				   UINTN *descriptor_size, UINT32 *descriptor_version);
	EFI_STATUS (*AllocatePool)(EFI_MEMORY_TYPE pool_type, UINTN size, void **buffer);
	EFI_STATUS (*FreePool)(void *buffer);

	EFI_STATUS (*CreateEvent)(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
				  void *context, EFI_EVENT *event);
	EFI_STATUS (*SetTimer)(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time);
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
	EFI_STATUS (*InstallConfigurationTable)(const EFI_GUID *guid, void *table);

	EFI_STATUS (*LoadImage)(BOOLEAN boot_policy, EFI_HANDLE parent_image_handle,
				EFI_DEVICE_PATH_PROTOCOL *device_path, void *source_buffer,
				UINTN source_size, EFI_HANDLE *image_handle);
	EFI_STATUS (*StartImage)(EFI_HANDLE image_handle, UINTN *exit_data_size, CHAR16 **exit_data);
	EFI_STATUS (*Exit)(EFI_HANDLE image_handle, EFI_STATUS exit_status, UINTN exit_data_size,
			   CHAR16 *exit_data);
	EFI_STATUS (*UnloadImage)(EFI_HANDLE image_handle);
	EFI_STATUS (*ExitBootServices)(EFI_HANDLE image_handle, UINTN map_key);

	EFI_STATUS (*GetNextMonotonicCount)(UINT64 *count);
	EFI_STATUS (*Stall)(UINTN microseconds);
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
	EFI_STATUS (*LocateHandleBuffer)(EFI_LOCATE_SEARCH_TYPE search_type,
					 const EFI_GUID *protocol, void *search_key,
					 UINTN *handle_count, EFI_HANDLE **buffer);
	EFI_STATUS (*LocateProtocol)(const EFI_GUID *protocol, void *registration, void **interface);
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

struct EFI_RUNTIME_SERVICES {
	EFI_TABLE_HEADER Hdr;

	EFI_STATUS (*GetTime)(EFI_TIME *time, EFI_TIME_CAPABILITIES *capabilities);
	EFI_STATUS (*SetTime)(EFI_TIME *time);
	EFI_STATUS (*GetWakeupTime)(BOOLEAN *enabled, BOOLEAN *pending, EFI_TIME *time);
	EFI_STATUS (*SetWakeupTime)(BOOLEAN enable, EFI_TIME *time);

	EFI_STATUS (*SetVirtualAddressMap)(UINTN memory_map_size, UINTN descriptor_size,
					   UINT32 descriptor_version,
					   EFI_MEMORY_DESCRIPTOR *virtual_map);
	EFI_STATUS (*ConvertPointer)(UINTN debug_disposition, void **address);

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

struct EFI_CONFIGURATION_TABLE {
	EFI_GUID VendorGuid;
	void *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);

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

// ---- Protocols -------------------------------------------------------------------------------
// Each protocol record names its GUID, so that a protocol can be looked up by its type (take a
// copy of the value: its address would be a shared definition's).

struct SIMPLE_TEXT_OUTPUT_MODE {
	INT32 MaxMode;
	INT32 Mode;
	INT32 Attribute;
	INT32 CursorColumn;
	INT32 CursorRow;
	BOOLEAN CursorVisible;
};
static_assert(sizeof(SIMPLE_TEXT_OUTPUT_MODE) == 24);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
	static constexpr EFI_GUID guid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;

	EFI_STATUS (*Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN extended_verification);
	EFI_STATUS (*OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *string);
	EFI_STATUS (*TestString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *string);
	EFI_STATUS (*QueryMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode_number,
				UINTN *columns, UINTN *rows);
	EFI_STATUS (*SetMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode_number);
	EFI_STATUS (*SetAttribute)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN attribute);
	EFI_STATUS (*ClearScreen)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self);
	EFI_STATUS (*SetCursorPosition)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN column,
					UINTN row);
	EFI_STATUS (*EnableCursor)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN visible);
	SIMPLE_TEXT_OUTPUT_MODE *Mode;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 40);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 4);

struct EFI_LOADED_IMAGE_PROTOCOL {
	static constexpr EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

	UINT32 Revision;
	EFI_HANDLE ParentHandle;
	EFI_SYSTEM_TABLE *SystemTable;
	EFI_HANDLE DeviceHandle;
	EFI_DEVICE_PATH_PROTOCOL *FilePath;
	void *Reserved;
	UINT32 LoadOptionsSize;
	void *LoadOptions;
	void *ImageBase;
	UINT64 ImageSize;
	EFI_MEMORY_TYPE ImageCodeType;
	EFI_MEMORY_TYPE ImageDataType;
	EFI_STATUS (*Unload)(EFI_HANDLE image_handle);
};
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 64);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56);

// TCG2: the TPM 2.0 protocol. Its event record is packed; the fields behind HeaderVersion are not
// aligned.
struct EFI_TCG2_BOOT_SERVICE_CAPABILITY;
using EFI_TCG2_EVENT_LOG_FORMAT = UINT32;
using EFI_TCG2_EVENT_LOG_BITMAP = UINT32;

struct __attribute__((packed)) EFI_TCG2_EVENT_HEADER {
	UINT32 HeaderSize;
	UINT16 HeaderVersion;
	UINT32 PCRIndex;
	UINT32 EventType;
};
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14);

struct __attribute__((packed)) EFI_TCG2_EVENT {
	UINT32 Size;
	EFI_TCG2_EVENT_HEADER Header;
	// UINT8 Event[]: the event data follows.
};
static_assert(sizeof(EFI_TCG2_EVENT) == 18);

inline constexpr UINT16 EFI_TCG2_EVENT_HEADER_VERSION = 1;
inline constexpr UINT32 EV_EVENT_TAG = 6;

// Event data of an EV_EVENT_TAG event: the tag, then taggedEventDataSize bytes.
struct __attribute__((packed)) TCG_PCClientTaggedEvent {
	UINT32 taggedEventID;
	UINT32 taggedEventDataSize;
	// UINT8 taggedEventData[]
};
static_assert(sizeof(TCG_PCClientTaggedEvent) == 8);

struct EFI_TCG2_PROTOCOL {
	static constexpr EFI_GUID guid = EFI_TCG2_PROTOCOL_GUID;

	EFI_STATUS (*GetCapability)(EFI_TCG2_PROTOCOL *self,
				    EFI_TCG2_BOOT_SERVICE_CAPABILITY *capability);
	EFI_STATUS (*GetEventLog)(EFI_TCG2_PROTOCOL *self, EFI_TCG2_EVENT_LOG_FORMAT format,
				  EFI_PHYSICAL_ADDRESS *location, EFI_PHYSICAL_ADDRESS *last_entry,
				  BOOLEAN *truncated);
	EFI_STATUS (*HashLogExtendEvent)(EFI_TCG2_PROTOCOL *self, UINT64 flags,
					 EFI_PHYSICAL_ADDRESS data, UINT64 data_length,
					 EFI_TCG2_EVENT *event);
	EFI_STATUS (*SubmitCommand)(EFI_TCG2_PROTOCOL *self, UINT32 input_size, UINT8 *input,
				    UINT32 output_size, UINT8 *output);
	EFI_STATUS (*GetActivePcrBanks)(EFI_TCG2_PROTOCOL *self, UINT32 *active_pcr_banks);
	EFI_STATUS (*SetActivePcrBanks)(EFI_TCG2_PROTOCOL *self, UINT32 active_pcr_banks);
	EFI_STATUS (*GetResultOfSetActivePcrBanks)(EFI_TCG2_PROTOCOL *self,
						   UINT32 *operation_present, UINT32 *response);
};
static_assert(sizeof(EFI_TCG2_PROTOCOL) == 28);
static_assert(offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 8);

#endif
