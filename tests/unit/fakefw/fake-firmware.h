// A fake UEFI firmware for host tests of the EFI stub (32-bit build, like the target binding).
//
// One FakeFirmware at a time stands behind a real EFI_SYSTEM_TABLE whose boot services, runtime
// services and protocols call back into it:
//   - memory: pages and pool come from an arena of host memory that the memory map describes;
//     every allocation and every free changes the map key; fresh memory is filled with a poison
//     byte, never zero;
//   - configuration tables, a handle database with protocols (the running image's loaded image,
//     the console output, optionally TCG2), variables;
//   - console output captured as UTF-16 (whole text and each OutputString piece);
//   - a call log, and a fault plan: "the Nth call of service S returns status X" (counted from
//     the fake's creation, the failed call doing nothing else);
//   - after ExitBootServices has succeeded every boot service and protocol call is refused.
// Misuse (an unknown pool block freed, a service the fake does not model, a boot service after
// the exit, ...) is answered with an error status and listed in misuse(), which tests check.
#ifndef KOVRA_FAKE_FIRMWARE_H
#define KOVRA_FAKE_FIRMWARE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uefi.h"
#include "uefi/loaded-image.h"
#include "uefi/tcg2.h"
#include "uefi/text-output.h"

namespace fakefw {

// Every service slot of the two tables, then the protocol functions that the fake serves.
enum class Service {
	// Boot services, in table order.
	RaiseTPL, RestoreTPL, AllocatePages, FreePages, GetMemoryMap, AllocatePool, FreePool,
	CreateEvent, SetTimer, WaitForEvent, SignalEvent, CloseEvent, CheckEvent,
	InstallProtocolInterface, ReinstallProtocolInterface, UninstallProtocolInterface,
	HandleProtocol, RegisterProtocolNotify, LocateHandle, LocateDevicePath,
	InstallConfigurationTable, LoadImage, StartImage, Exit, UnloadImage, ExitBootServices,
	GetNextMonotonicCount, Stall, SetWatchdogTimer, ConnectController, DisconnectController,
	OpenProtocol, CloseProtocol, OpenProtocolInformation, ProtocolsPerHandle,
	LocateHandleBuffer, LocateProtocol, InstallMultipleProtocolInterfaces,
	UninstallMultipleProtocolInterfaces, CalculateCrc32, CopyMem, SetMem, CreateEventEx,
	// Runtime services, in table order.
	GetTime, SetTime, GetWakeupTime, SetWakeupTime, SetVirtualAddressMap, ConvertPointer,
	GetVariable, GetNextVariableName, SetVariable, GetNextHighMonotonicCount, ResetSystem,
	UpdateCapsule, QueryCapsuleCapabilities, QueryVariableInfo,
	// Protocol functions.
	ConOutReset, ConOutOutputString, ConOutTestString, ConOutQueryMode, ConOutSetMode,
	ConOutSetAttribute, ConOutClearScreen, ConOutSetCursorPosition, ConOutEnableCursor,
	Tcg2GetCapability, Tcg2GetEventLog, Tcg2HashLogExtendEvent, Tcg2SubmitCommand,
	Tcg2GetActivePcrBanks, Tcg2SetActivePcrBanks, Tcg2GetResultOfSetActivePcrBanks,
	Count
};

const char *service_name(Service service);
// Runtime services stay callable after ExitBootServices; everything else is refused.
bool is_runtime_service(Service service);

struct CallRecord {
	Service service;
	EFI_STATUS status;
};

// One HashLogExtendEvent call of the fake TCG2 protocol.
struct Measurement {
	uint64_t flags;
	EFI_PHYSICAL_ADDRESS data;
	uint64_t length;
	std::vector<uint8_t> event; // the whole EFI_TCG2_EVENT record, Size bytes
};

struct PoolBlock {
	EFI_MEMORY_TYPE type;
	UINTN size;
};

struct Variable {
	UINT32 attributes;
	std::vector<uint8_t> data;
};

class FakeFirmware {
public:
	struct Config {
		// Host memory behind the memory map's conventional region.
		uint32_t arena_bytes = 64u << 20;
		// Stride of GetMemoryMap's descriptors (EDK2 on ARM: 48; U-Boot: 40).
		UINTN descriptor_size = 48;
	};

	static constexpr uint8_t poison = 0xa5;

	FakeFirmware();
	explicit FakeFirmware(const Config &config);
	~FakeFirmware();
	FakeFirmware(const FakeFirmware &) = delete;
	FakeFirmware &operator=(const FakeFirmware &) = delete;

	// The live instance, which the service entry points serve.
	static FakeFirmware &current();

	EFI_SYSTEM_TABLE *system_table() { return &system_table_; }
	EFI_BOOT_SERVICES *boot_services() { return &boot_services_; }
	EFI_RUNTIME_SERVICES *runtime_services() { return &runtime_services_; }

	// ---- The running image ----
	EFI_HANDLE image_handle() const { return image_handle_; }
	EFI_LOADED_IMAGE_PROTOCOL &loaded_image() { return loaded_image_; }
	// UTF-16 load options of the image: exactly these units, no terminator added.
	void set_load_options(std::u16string_view units);
	// Raw load options: size bytes at data (data may be null).
	void set_load_options_raw(const void *data, uint32_t size);

	// ---- Memory ----
	EFI_PHYSICAL_ADDRESS arena_start() const { return arena_start_; }
	EFI_PHYSICAL_ADDRESS arena_end() const { return arena_start_ + arena_bytes_; }
	// A memory-map entry of firmware-owned memory that no allocation uses (not backed by the
	// arena; the stub must not touch it).
	void add_memory_region(EFI_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS start, uint64_t pages,
			       uint64_t attribute = 0);
	// The map as GetMemoryMap would give it now (adjacent entries of one type and attribute
	// merged, ascending addresses).
	std::vector<EFI_MEMORY_DESCRIPTOR> memory_map() const;
	UINTN map_key() const { return map_key_; }
	size_t pool_blocks_in_use() const { return pool_.size(); }
	size_t page_allocations_in_use() const { return page_allocations_.size(); }
	std::optional<PoolBlock> pool_block(const void *address) const;

	// ---- Configuration tables ----
	void add_config_table(const EFI_GUID &guid, void *table);
	void *config_table(const EFI_GUID &guid) const;

	// ---- Handles and protocols ----
	EFI_HANDLE create_handle();
	void install_protocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface);
	// A TCG2 protocol on a handle of its own that records every measurement.
	EFI_TCG2_PROTOCOL *enable_tcg2();
	const std::vector<Measurement> &measurements() const { return measurements_; }

	// ---- Variables ----
	void set_variable(std::u16string_view name, const EFI_GUID &vendor, UINT32 attributes,
			  std::vector<uint8_t> data);
	std::optional<Variable> variable(std::u16string_view name, const EFI_GUID &vendor) const;

	// ---- Console ----
	const std::u16string &console() const { return console_; }
	const std::vector<std::u16string> &console_pieces() const { return console_pieces_; }
	// The console as 8-bit text: units below 0x100 as bytes, others as \u{XXXX}.
	std::string console_text() const;
	void clear_console();

	// ---- Calls, faults, misuse ----
	const std::vector<CallRecord> &calls() const { return calls_; }
	size_t call_count(Service service) const;
	// The nth call (1 = the first since the fake was made) of service returns status and does
	// nothing else.
	void fail_call(Service service, unsigned nth, EFI_STATUS status);
	bool boot_services_exited() const { return exited_; }
	const std::vector<std::string> &misuse() const { return misuse_; }

	// ---- Service implementations (entered through the tables) ----
	EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
				  EFI_PHYSICAL_ADDRESS *memory);
	EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
	EFI_STATUS get_memory_map(UINTN *map_size, EFI_MEMORY_DESCRIPTOR *map, UINTN *map_key,
				  UINTN *descriptor_size, UINT32 *descriptor_version);
	EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void **buffer);
	EFI_STATUS free_pool(void *buffer);
	EFI_STATUS install_protocol_interface(EFI_HANDLE *handle, const EFI_GUID *protocol,
					      EFI_INTERFACE_TYPE interface_type, void *interface);
	EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface);
	EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE search_type, const EFI_GUID *protocol,
				 void *search_key, UINTN *buffer_size, EFI_HANDLE *buffer);
	EFI_STATUS install_configuration_table(const EFI_GUID *guid, void *table);
	EFI_STATUS exit_boot_services(EFI_HANDLE image_handle, UINTN map_key);
	EFI_STATUS open_protocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface,
				 EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes);
	EFI_STATUS locate_handle_buffer(EFI_LOCATE_SEARCH_TYPE search_type,
					const EFI_GUID *protocol, void *search_key,
					UINTN *handle_count, EFI_HANDLE **buffer);
	EFI_STATUS locate_protocol(const EFI_GUID *protocol, void *registration, void **interface);
	EFI_STATUS set_virtual_address_map(UINTN map_size, UINTN descriptor_size,
					   UINT32 descriptor_version, EFI_MEMORY_DESCRIPTOR *map);
	EFI_STATUS get_variable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes,
				UINTN *data_size, void *data);
	EFI_STATUS set_variable_service(const CHAR16 *name, const EFI_GUID *vendor,
					UINT32 attributes, UINTN data_size, const void *data);
	EFI_STATUS output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *string);
	EFI_STATUS hash_log_extend_event(EFI_TCG2_PROTOCOL *self, UINT64 flags,
					 EFI_PHYSICAL_ADDRESS data, UINT64 data_length,
					 EFI_TCG2_EVENT *event);

	// The common path of every entry: refusal after the exit, fault plan, call log.
	template <typename R, typename Body> R serve(Service service, Body body);
	template <typename R> R unimplemented(Service service);

private:
	struct Region {
		EFI_MEMORY_TYPE type;
		EFI_PHYSICAL_ADDRESS start;
		uint64_t pages;
		uint64_t attribute;
		bool backed; // inside the arena, available to allocations
	};
	struct PageAllocation {
		EFI_PHYSICAL_ADDRESS start;
		uint64_t pages;
	};
	struct PoolEntry {
		PoolBlock block;
		EFI_PHYSICAL_ADDRESS pages_start;
		uint64_t pages;
	};
	struct Handle {
		std::vector<std::pair<EFI_GUID, void *>> protocols;
	};
	struct Fault {
		Service service;
		unsigned nth;
		EFI_STATUS status;
	};

	void set_up_tables();
	void note_misuse(std::string what);
	bool known_handle(EFI_HANDLE handle) const;
	void *find_protocol(EFI_HANDLE handle, const EFI_GUID &guid) const;
	std::vector<EFI_HANDLE> handles_with(EFI_LOCATE_SEARCH_TYPE search_type,
					     const EFI_GUID *protocol) const;
	bool valid_memory_type(EFI_MEMORY_TYPE type) const;
	// Takes pages of conventional arena memory: at *memory (AllocateAddress), or the highest
	// free ones (below *memory with AllocateMaxAddress), and gives them memory_type.
	EFI_STATUS take_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, uint64_t pages,
			      EFI_PHYSICAL_ADDRESS *memory);
	void retype(EFI_PHYSICAL_ADDRESS start, uint64_t pages, EFI_MEMORY_TYPE type);
	bool range_is(EFI_PHYSICAL_ADDRESS start, uint64_t pages, EFI_MEMORY_TYPE type) const;
	void update_config_table_pointer();

	static FakeFirmware *current_;

	Config config_;
	EFI_SYSTEM_TABLE system_table_{};
	EFI_BOOT_SERVICES boot_services_{};
	EFI_RUNTIME_SERVICES runtime_services_{};
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out_{};
	SIMPLE_TEXT_OUTPUT_MODE con_out_mode_{};
	EFI_TCG2_PROTOCOL tcg2_{};
	EFI_LOADED_IMAGE_PROTOCOL loaded_image_{};
	std::u16string vendor_ = u"Kovra fake firmware";

	void *arena_ = nullptr;
	uint32_t arena_bytes_ = 0;
	EFI_PHYSICAL_ADDRESS arena_start_ = 0;
	std::vector<Region> regions_; // ascending, no gaps inside the arena
	std::vector<PageAllocation> page_allocations_;
	std::map<uint64_t, PoolEntry> pool_;
	UINTN map_key_ = 1;

	std::vector<std::unique_ptr<Handle>> handles_;
	EFI_HANDLE image_handle_ = nullptr;
	std::vector<EFI_CONFIGURATION_TABLE> config_tables_;
	std::vector<char16_t> load_options_;
	std::map<std::pair<std::u16string, std::string>, Variable> variables_;

	std::u16string console_;
	std::vector<std::u16string> console_pieces_;
	std::vector<Measurement> measurements_;

	std::vector<CallRecord> calls_;
	std::vector<unsigned> call_counts_ = std::vector<unsigned>(static_cast<size_t>(Service::Count));
	std::vector<Fault> faults_;
	bool exited_ = false;
	bool virtual_map_set_ = false;
	std::vector<std::string> misuse_;
};

// Readable forms for test messages.
std::string guid_text(const EFI_GUID &guid);
std::string status_text(EFI_STATUS status);

} // namespace fakefw

#endif
