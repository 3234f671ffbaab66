// A fake UEFI firmware for host tests of the EFI stub (32-bit build, like the target binding).
//
// One FakeFirmware at a time stands behind a real EFI_SYSTEM_TABLE whose boot services, runtime
// services and protocol records call back into it. It is a test double that behaves like the
// firmwares the stub meets (EDK2 and U-Boot), not a mock per test; what a test does not set up
// works as a firmware would. Misuse (an unknown pool block freed, a service the fake does not
// model, a boot service after the exit, a protocol pointer that is not a live instance, ...) is
// answered with an error status and listed in misuse(), which the stub's fixture checks.
//
// Memory
//   Config::regions lays out the memory map. Regions without an address (at == 0) are backed by
//   host memory, one after the other (hole_before pages of unmapped memory before each); a
//   region with an address is listed in the map only (firmware memory the stub must not touch,
//   or conventional memory at or above 4 GiB, which AllocateAddress can still claim). The
//   default map is ascending like EDK2's, with a runtime-code and a runtime-data region (the
//   configuration-table array lives in the latter) before 64 MiB of conventional memory;
//   Config::order = MapOrder::descending lists it highest address first, like U-Boot, and
//   Config::descriptor_size sets the stride (EDK2 on ARM: 48, U-Boot: 40).
//     FakeFirmware fw(FakeFirmware::Config{.regions = {...}, .descriptor_size = 40,
//                                          .order = FakeFirmware::MapOrder::descending});
//   region_start(i) tells where backed region i lies. Every allocation and free changes the map
//   key; fresh memory is filled with the byte FakeFirmware::poison, never zero. AllocateAnyPages
//   and pool take the highest free backed conventional pages (hot-pluggable ranges excepted);
//   AllocateMaxAddress takes the highest below its limit (all ones included).
//
// Handles and protocols
//   create_handle() makes a handle; add<Model>(handle, args...) puts a protocol model (the
//   classes of protocols/*.h: ConsoleIn, Tcg2, FileSystem, DevicePathFromText, LoadFile2, Rng,
//   GraphicsOutput, PciIo, MemoryAttribute) on it and returns it; install_protocol(handle,
//   guid, pointer) installs any record; add_device_path(handle, bytes) gives a handle a device
//   path for LocateDevicePath (which returns the remaining path). The running image's loaded
//   image (16 pages of loader code; set_image_device, set_image_file_path), the console output
//   and the console input exist from the start. A model's record stays readable until the fake
//   goes; a closed file is retired, and calls through it are misuse.
//
// Faults and hostile answers
//   fail(call, status) plans a failure: the matching call returns status and does nothing else.
//   tamper(call) lets the matching call run and then changes what it hands back. Both return a
//   Fault to narrow and extend. Say which call is meant by what it does, so that the plan still
//   hits it when the stub's calls come in another order:
//     fw.fail(Service::HandleProtocol, EFI_NOT_FOUND).guid(EFI_LOAD_FILE2_PROTOCOL_GUID);
//     fw.fail(PciIo::PciRead, EFI_DEVICE_ERROR).when(           // by its arguments
//             [](const Arguments &a) { return a.at<UINT32>(1) == PCI_COMMAND_OFFSET; });
//     fw.fail(PciIo::GetLocation, EFI_DEVICE_ERROR).on(bridge); // through that instance
//     fw.fail(File::Read, EFI_DEVICE_ERROR).on<File>(           // through an instance made
//             [](const File &f) { return f.path == u"b.img"; }); // during the boot
//   By position, where the order itself is what the test is about:
//     fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES).nth(3);  // the third since creation
//     fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES).next();  // the next one from here
//     fw.tamper(Service::GetMemoryMap).nth(1).returns(EFI_SUCCESS); // a probe that "succeeds"
//   and what the call hands back:
//     fw.fail(LoadFile2::LoadFile, EFI_BUFFER_TOO_SMALL).out(
//             [](const Arguments &a) { a.set<UINTN>(2, 0x7fffffff); });
//     fw.tamper(Service::GetMemoryMap).out(
//             [](const Arguments &a) { a.set<UINTN>(3, 7); });   // descriptor size 7
//   Calls are named by their slot (Service::X for the two service tables, Model::Function for
//   protocol functions, "Model.Function"). nth counts the calls that match every selector from
//   the fake's creation, next from the plan; a call's arguments are gone once it returns, so a
//   plan with when() counts from the plan (next, or nth before the fake served any call).
//   Arguments are numbered from 0 without the protocol pointer.
//
// Exit
//   After any ExitBootServices call, failed or not, only the memory services (GetMemoryMap,
//   AllocatePages, FreePages, AllocatePool, FreePool) and ExitBootServices stay callable; after
//   a successful one only the runtime services. change_map_during_exit(n) makes the firmware
//   change the map inside the nth ExitBootServices call before it compares the key, so a stale
//   key is real. SetVirtualAddressMap checks version, stride, size, that it gets each runtime
//   region exactly once and nothing else, and then converts the system table's
//   configuration-table pointer; virtual_map() is what it was given.
//
// What tests read
//   calls() (the call log: name, status, GUID), call_count(call), console() / console_text(),
//   config_table(guid), pool_blocks_in_use(), page_allocations(), variable(name, vendor),
//   open_events(), now() and stalled() (time in 100 ns units), disconnected(), misuse().
//
// CPU registers
//   The stub reads CPSR, SCTLR, HSCTLR and ID_MMFR0 through efi-stub/arm-registers.h; in the host
//   build those functions read cpu() of the live fake (an SVC-mode Cortex-A15 with the MMU on by
//   default). cpu_after_exit, when set, takes over once ExitBootServices has succeeded. HSCTLR
//   read while CPSR is not in HYP mode is misuse (an undefined instruction on the processor).
//
// Kernel sizes
//   The stub reads the decoded kernel's size and its BSS size from its own image through
//   efi-stub/kernel-sizes.h; in the host build they are kernel_sizes() of the live fake.
//
// The decompressor
//   The stub ends a successful boot in efi_enter_decompressor (include/kovra/efi-entry.h). The
//   host build links handoff.cpp's stand-in: it records the call in kernel_entry() (with a copy
//   of the tree, and as misuse when boot services are still there) and throws KernelEntered,
//   which the test catches where the image would have decoded the kernel.
#ifndef KOVRA_FAKEFW_FAKEFW_H
#define KOVRA_FAKEFW_FAKEFW_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "dispatch.h"
#include "uefi.h"
#include "uefi/loaded-image.h"
#include "uefi/text-input.h"
#include "uefi/text-output.h"

namespace fakefw {

// The slot names of the boot and runtime services, for the fault plan and the call log.
struct Service {
#define FAKEFW_SERVICE(name) static constexpr char name[] = #name;
	FAKEFW_SERVICE(RaiseTPL) FAKEFW_SERVICE(RestoreTPL) FAKEFW_SERVICE(AllocatePages)
	FAKEFW_SERVICE(FreePages) FAKEFW_SERVICE(GetMemoryMap) FAKEFW_SERVICE(AllocatePool)
	FAKEFW_SERVICE(FreePool) FAKEFW_SERVICE(CreateEvent) FAKEFW_SERVICE(SetTimer)
	FAKEFW_SERVICE(WaitForEvent) FAKEFW_SERVICE(SignalEvent) FAKEFW_SERVICE(CloseEvent)
	FAKEFW_SERVICE(CheckEvent) FAKEFW_SERVICE(InstallProtocolInterface)
	FAKEFW_SERVICE(ReinstallProtocolInterface) FAKEFW_SERVICE(UninstallProtocolInterface)
	FAKEFW_SERVICE(HandleProtocol) FAKEFW_SERVICE(RegisterProtocolNotify)
	FAKEFW_SERVICE(LocateHandle) FAKEFW_SERVICE(LocateDevicePath)
	FAKEFW_SERVICE(InstallConfigurationTable) FAKEFW_SERVICE(LoadImage) FAKEFW_SERVICE(StartImage)
	FAKEFW_SERVICE(Exit) FAKEFW_SERVICE(UnloadImage) FAKEFW_SERVICE(ExitBootServices)
	FAKEFW_SERVICE(GetNextMonotonicCount) FAKEFW_SERVICE(Stall) FAKEFW_SERVICE(SetWatchdogTimer)
	FAKEFW_SERVICE(ConnectController) FAKEFW_SERVICE(DisconnectController)
	FAKEFW_SERVICE(OpenProtocol) FAKEFW_SERVICE(CloseProtocol)
	FAKEFW_SERVICE(OpenProtocolInformation) FAKEFW_SERVICE(ProtocolsPerHandle)
	FAKEFW_SERVICE(LocateHandleBuffer) FAKEFW_SERVICE(LocateProtocol)
	FAKEFW_SERVICE(InstallMultipleProtocolInterfaces)
	FAKEFW_SERVICE(UninstallMultipleProtocolInterfaces) FAKEFW_SERVICE(CalculateCrc32)
	FAKEFW_SERVICE(CopyMem) FAKEFW_SERVICE(SetMem) FAKEFW_SERVICE(CreateEventEx)
	FAKEFW_SERVICE(GetTime) FAKEFW_SERVICE(SetTime) FAKEFW_SERVICE(GetWakeupTime)
	FAKEFW_SERVICE(SetWakeupTime) FAKEFW_SERVICE(SetVirtualAddressMap)
	FAKEFW_SERVICE(ConvertPointer) FAKEFW_SERVICE(GetVariable)
	FAKEFW_SERVICE(GetNextVariableName) FAKEFW_SERVICE(SetVariable)
	FAKEFW_SERVICE(GetNextHighMonotonicCount) FAKEFW_SERVICE(ResetSystem)
	FAKEFW_SERVICE(UpdateCapsule) FAKEFW_SERVICE(QueryCapsuleCapabilities)
	FAKEFW_SERVICE(QueryVariableInfo)
#undef FAKEFW_SERVICE
};

struct PoolBlock {
	EFI_MEMORY_TYPE type;
	UINTN size;
};

struct PageAllocation {
	EFI_PHYSICAL_ADDRESS start;
	uint64_t pages;
	EFI_MEMORY_TYPE type;
};

struct Variable {
	UINT32 attributes;
	std::vector<uint8_t> data;
};

// The processor registers the stub reads (see efi-stub/arm-registers.h).
struct CpuRegisters {
	uint32_t cpsr = 0x60000153;     // SVC mode, asynchronous aborts and FIQs masked
	uint32_t sctlr = 0x30c5187d;    // MMU, caches and branch prediction on
	uint32_t hsctlr = 0x30c50838;   // readable in HYP mode only: elsewhere misuse
	uint32_t id_mmfr0 = 0x10201105; // Cortex-A15: VMSA field 5 (large physical addresses)
};

// The kernel sizes the running image records (see efi-stub/kernel-sizes.h): a kernel of a few
// MiB by default, which fits the room the stub keeps for it.
struct KernelSizes {
	uint32_t decoded = 0x00500000;
	uint32_t bss = 0x00040000;
};

// The call of the decompressor's EFI entry.
struct KernelEntry {
	uint32_t kernel_address;
	uint32_t tree_address;
	uint32_t tree_size;
	std::vector<uint8_t> tree; // tree_size bytes at tree_address, as they were at the call
};

// Thrown by the stand-in of the decompressor's EFI entry: the boot reached the kernel.
struct KernelEntered {};

class ConsoleOut;
class ConsoleIn;
class Tcg2;
struct Measurement;

class FakeFirmware {
public:
	enum class MapOrder { ascending, descending };

	struct Region {
		EFI_MEMORY_TYPE type;
		uint64_t pages;
		uint64_t attribute = 0;
		EFI_PHYSICAL_ADDRESS at = 0; // 0: backed, placed in host memory
		uint64_t hole_before = 0;     // pages of unmapped memory before a backed region
	};

	struct Config {
		std::vector<Region> regions = default_regions();
		UINTN descriptor_size = 48;
		MapOrder order = MapOrder::ascending;
	};

	// Runtime code (16 pages), runtime data (16 pages), 64 MiB of conventional memory.
	static std::vector<Region> default_regions();
	// One backed conventional region of bytes, no runtime regions.
	static Config one_region(uint64_t bytes, UINTN descriptor_size = 48);
	// The default regions as U-Boot lists them: highest address first, 40-byte descriptors.
	static Config uboot_like();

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
	// The device the image was loaded from, and its file path there.
	void set_image_device(EFI_HANDLE device);
	void set_image_file_path(std::vector<uint8_t> device_path);

	// ---- Memory ----
	// The start of backed region index of the configuration (counting backed regions only).
	EFI_PHYSICAL_ADDRESS region_start(size_t index) const;
	EFI_PHYSICAL_ADDRESS arena_start() const { return arena_start_; }
	EFI_PHYSICAL_ADDRESS arena_end() const { return arena_start_ + arena_bytes_; }
	// A map entry that no host memory backs (firmware memory, or memory beyond 4 GiB).
	void add_memory_region(EFI_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS start, uint64_t pages,
			       uint64_t attribute = 0);
	// The map as GetMemoryMap would give it now (adjacent entries of one type and attribute
	// merged, in the configured order).
	std::vector<EFI_MEMORY_DESCRIPTOR> memory_map() const;
	UINTN map_key() const { return map_key_; }
	UINTN descriptor_size() const { return config_.descriptor_size; }
	size_t pool_blocks_in_use() const { return pool_.size(); }
	size_t page_allocations_in_use() const { return page_allocations_.size(); }
	const std::vector<PageAllocation> &page_allocations() const { return page_allocations_; }
	std::optional<PoolBlock> pool_block(const void *address) const;
	// The firmware changes the map inside the nth ExitBootServices call, before it compares the
	// map key.
	void change_map_during_exit(unsigned nth = 1) { change_map_in_exit_ = nth; }

	// ---- Configuration tables ----
	void add_config_table(const EFI_GUID &guid, void *table);
	void *config_table(const EFI_GUID &guid) const;

	// ---- Handles and protocols ----
	EFI_HANDLE create_handle();
	void install_protocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface);
	void *protocol_on(EFI_HANDLE handle, const EFI_GUID &guid) const;
	// A protocol model on handle (a new handle when handle is null).
	template <typename M, typename... Args> M &add(EFI_HANDLE handle, Args &&...args)
	{
		if (!handle)
			handle = create_handle();
		auto model = std::make_unique<M>(*this, std::forward<Args>(args)...);
		M &m = *model;
		models_.push_back(std::move(model));
		install_protocol(handle, M::Interface::guid, &m.protocol);
		m.handle = handle;
		return m;
	}
	// A model the fake owns without a handle (a file of a file system, for instance).
	template <typename M, typename... Args> M &add_unattached(Args &&...args)
	{
		auto model = std::make_unique<M>(*this, std::forward<Args>(args)...);
		M &m = *model;
		models_.push_back(std::move(model));
		return m;
	}
	// The live model M whose protocol record is at interface, or none.
	template <typename M> M *model_of(const void *interface) const
	{
		for (const auto &owned : models_)
			if (auto *m = dynamic_cast<M *>(owned.get()))
				if (&m->protocol == interface && !m->retired)
					return m;
		return nullptr;
	}
	// The live models of type M, in the order they were made.
	template <typename M> std::vector<M *> models() const
	{
		std::vector<M *> found;
		for (const auto &owned : models_)
			if (auto *m = dynamic_cast<M *>(owned.get()))
				if (!m->retired)
					found.push_back(m);
		return found;
	}
	// The device path of handle for LocateDevicePath (a copy owned by the fake).
	void add_device_path(EFI_HANDLE handle, std::vector<uint8_t> device_path);
	// DisconnectController calls, by controller handle.
	const std::vector<EFI_HANDLE> &disconnected() const { return disconnected_; }

	// ---- Console ----
	const std::u16string &console() const;
	const std::vector<std::u16string> &console_pieces() const;
	// The console as 8-bit text: units below 0x100 as bytes, others as \u{XXXX}.
	std::string console_text() const;
	void clear_console();
	// The keyboard (ConIn); none after remove_console_in().
	ConsoleIn *console_in() { return console_in_; }
	void remove_console_in();

	// ---- TPM ----
	// A TCG2 protocol on a handle of its own.
	Tcg2 &enable_tcg2();
	const std::vector<Measurement> &measurements() const;

	// ---- Variables ----
	void set_variable(std::u16string_view name, const EFI_GUID &vendor, UINT32 attributes,
			  std::vector<uint8_t> data);
	std::optional<Variable> variable(std::u16string_view name, const EFI_GUID &vendor) const;

	// ---- Events and time ----
	uint64_t now() const { return now_; }          // 100 ns units since the fake was made
	uint64_t stalled() const { return stalled_; }  // of which spent in Stall
	// Events the stub created and has not closed.
	size_t open_events() const;
	// A wait event whose readiness the owner decides: ready_at() tells when it will be ready
	// (none: never by itself).
	EFI_EVENT create_source_event(std::function<std::optional<uint64_t>()> ready_at);
	void close_source_event(EFI_EVENT event);

	// ---- CPU ----
	CpuRegisters &cpu() { return cpu_; }
	std::optional<CpuRegisters> cpu_after_exit;

	// ---- The image's kernel sizes ----
	KernelSizes &kernel_sizes() { return kernel_sizes_; }

	// ---- The decompressor ----
	const std::optional<KernelEntry> &kernel_entry() const { return kernel_entry_; }
	[[noreturn]] void enter_kernel(KernelEntry entry);

	// ---- Calls, faults, misuse ----
	const std::vector<CallRecord> &calls() const { return calls_; }
	size_t call_count(CallName call) const;
	Fault &fail(CallName call, EFI_STATUS status);
	Fault &tamper(CallName call);
	bool exit_boot_services_called() const { return exit_called_; }
	bool boot_services_exited() const { return exited_; }
	const std::optional<std::vector<EFI_MEMORY_DESCRIPTOR>> &virtual_map() const
	{
		return virtual_map_;
	}
	const std::vector<std::string> &misuse() const { return misuse_; }
	// The misuse so far, which a test that causes it on purpose takes away.
	std::vector<std::string> take_misuse() { return std::exchange(misuse_, {}); }
	void note_misuse(std::string what);

	// ---- For the models: memory that the firmware itself hands out ----
	EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void **buffer);
	EFI_STATUS free_pool(void *buffer);

	// ---- Service implementations (entered through the tables) ----
	EFI_TPL raise_tpl(EFI_TPL new_tpl);
	void restore_tpl(EFI_TPL old_tpl);
	EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
				  EFI_PHYSICAL_ADDRESS *memory);
	EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
	EFI_STATUS get_memory_map(UINTN *map_size, EFI_MEMORY_DESCRIPTOR *map, UINTN *map_key,
				  UINTN *descriptor_size, UINT32 *descriptor_version);
	EFI_STATUS create_event(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
				void *context, EFI_EVENT *event);
	EFI_STATUS set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time);
	EFI_STATUS wait_for_event(UINTN number_of_events, EFI_EVENT *events, UINTN *index);
	EFI_STATUS signal_event(EFI_EVENT event);
	EFI_STATUS close_event(EFI_EVENT event);
	EFI_STATUS check_event(EFI_EVENT event);
	EFI_STATUS install_protocol_interface(EFI_HANDLE *handle, const EFI_GUID *protocol,
					      EFI_INTERFACE_TYPE interface_type, void *interface);
	EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface);
	EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE search_type, const EFI_GUID *protocol,
				 void *search_key, UINTN *buffer_size, EFI_HANDLE *buffer);
	EFI_STATUS locate_device_path(const EFI_GUID *protocol,
				      EFI_DEVICE_PATH_PROTOCOL **device_path, EFI_HANDLE *device);
	EFI_STATUS install_configuration_table(const EFI_GUID *guid, void *table);
	EFI_STATUS exit_boot_services(EFI_HANDLE image_handle, UINTN map_key);
	EFI_STATUS stall(UINTN microseconds);
	EFI_STATUS disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver_image,
					 EFI_HANDLE child);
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

	// The common path of every entry: refusal after the exit, fault plan, call log. model is
	// the instance a protocol function was called through (none for a service, or a pointer
	// that is not a live instance).
	template <typename R, typename Body>
	R serve(CallName call, const Arguments &args, Body body, const Model *model = nullptr);
	template <typename R> R unmodelled(CallName call);

private:
	struct MapRegion {
		EFI_MEMORY_TYPE type;
		EFI_PHYSICAL_ADDRESS start;
		uint64_t pages;
		uint64_t attribute;
		bool backed; // host memory behind it
	};
	struct PoolEntry {
		PoolBlock block;
		EFI_PHYSICAL_ADDRESS pages_start;
		uint64_t pages;
	};
	struct Handle {
		std::vector<std::pair<EFI_GUID, void *>> protocols;
	};
	struct Event {
		UINT32 type;
		EFI_TPL tpl;
		EFI_EVENT_NOTIFY notify;
		void *context;
		bool signaled = false;
		std::optional<uint64_t> deadline;
		uint64_t period = 0;
		std::function<std::optional<uint64_t>()> ready_at; // source events
	};

	void set_up_tables();
	void register_call(CallName call, CallKind kind);
	void set_up_memory();
	void munmap_arena();
	bool admit(CallName call);
	Fault *match(CallName call, const std::optional<EFI_GUID> &guid, const Arguments &args,
		     const Model *model);
	void log(CallName call, EFI_STATUS status, const std::optional<EFI_GUID> &guid,
		 const Model *model);
	bool known_handle(EFI_HANDLE handle) const;
	EFI_STATUS find_handles(EFI_LOCATE_SEARCH_TYPE search_type, const EFI_GUID *protocol,
				std::vector<EFI_HANDLE> &found) const;
	bool valid_memory_type(EFI_MEMORY_TYPE type) const;
	EFI_STATUS take_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, uint64_t pages,
			      EFI_PHYSICAL_ADDRESS *memory);
	void retype(EFI_PHYSICAL_ADDRESS start, uint64_t pages, EFI_MEMORY_TYPE type);
	const MapRegion *region_holding(EFI_PHYSICAL_ADDRESS start, uint64_t pages) const;
	void update_config_table_pointer();
	Event *live_event(EFI_EVENT event);
	void advance_time_to(uint64_t time);

	static FakeFirmware *current_;

	Config config_;
	EFI_SYSTEM_TABLE system_table_{};
	EFI_BOOT_SERVICES boot_services_{};
	EFI_RUNTIME_SERVICES runtime_services_{};
	EFI_LOADED_IMAGE_PROTOCOL loaded_image_{};
	std::u16string vendor_ = u"Kovra fake firmware";

	void *arena_ = nullptr;
	uint32_t arena_bytes_ = 0;
	EFI_PHYSICAL_ADDRESS arena_start_ = 0;
	std::vector<uint64_t> region_starts_;
	std::vector<MapRegion> regions_; // ascending
	std::vector<PageAllocation> page_allocations_;
	std::map<uint64_t, PoolEntry> pool_;
	UINTN map_key_ = 1;
	unsigned change_map_in_exit_ = 0;

	std::vector<std::unique_ptr<Handle>> handles_;
	std::vector<std::unique_ptr<Model>> models_;
	std::map<EFI_HANDLE, std::vector<uint8_t>> device_paths_;
	std::vector<EFI_HANDLE> disconnected_;
	EFI_HANDLE image_handle_ = nullptr;
	std::vector<uint8_t> image_file_path_;
	std::vector<EFI_CONFIGURATION_TABLE> config_tables_;
	EFI_CONFIGURATION_TABLE *config_table_array_ = nullptr; // in runtime data, when there is one
	size_t config_table_capacity_ = 0;
	std::vector<char16_t> load_options_;
	std::map<std::pair<std::u16string, std::string>, Variable> variables_;
	ConsoleOut *console_out_ = nullptr;
	ConsoleIn *console_in_ = nullptr;
	Tcg2 *tcg2_ = nullptr;

	std::vector<std::unique_ptr<Event>> events_;
	uint64_t now_ = 0;
	uint64_t stalled_ = 0;
	EFI_TPL tpl_ = TPL_APPLICATION;
	CpuRegisters cpu_;
	KernelSizes kernel_sizes_;

	std::map<std::string, CallKind, std::less<>> call_kinds_;
	std::vector<CallRecord> calls_;
	std::vector<std::unique_ptr<Fault>> faults_;
	bool exit_called_ = false;
	bool exited_ = false;
	std::optional<std::vector<EFI_MEMORY_DESCRIPTOR>> virtual_map_;
	std::optional<KernelEntry> kernel_entry_;
	std::vector<std::string> misuse_;
};

// ---- The common path -------------------------------------------------------------------------

template <typename R, typename Body>
R FakeFirmware::serve(CallName call, const Arguments &args, Body body, const Model *model)
{
	const std::optional<EFI_GUID> guid = args.guid();
	if (!admit(call)) {
		log(call, EFI_UNSUPPORTED, guid, model);
		return detail::refused_value<R>();
	}
	Fault *fault = match(call, guid, args, model);
	const bool runs = !fault || fault->runs_;
	if constexpr (std::is_void_v<R>) {
		if (runs)
			body();
		if (fault && fault->out_)
			fault->out_(args);
		log(call, EFI_SUCCESS, guid, model);
	} else {
		R result{};
		if (runs)
			result = body();
		if constexpr (std::is_same_v<R, EFI_STATUS>)
			if (fault && fault->status_)
				result = *fault->status_;
		if (fault && fault->out_)
			fault->out_(args);
		if constexpr (std::is_same_v<R, EFI_STATUS>)
			log(call, result, guid, model);
		else
			log(call, EFI_SUCCESS, guid, model);
		return result;
	}
}

template <typename R> R FakeFirmware::unmodelled(CallName call)
{
	return serve<R>(call, Arguments(), [&]() -> R {
		note_misuse("unmodelled service " + std::string(call));
		return detail::refused_value<R>();
	});
}

// ---- Entry points ----------------------------------------------------------------------------
// ServiceEntry<Name, &FakeFirmware::method>::call has the slot's signature and serves the call
// through the live fake; ProtocolEntry does the same for a protocol function, finding the model
// from the protocol pointer the caller passed (and refusing one that is not a live instance).

template <const char *Name, auto Method> struct ServiceEntry;

template <const char *Name, typename R, typename... A, R (FakeFirmware::*Method)(A...)>
struct ServiceEntry<Name, Method> {
	static R call(A... args)
	{
		FakeFirmware &fw = FakeFirmware::current();
		return fw.serve<R>(Name, Arguments(args...), [&] { return (fw.*Method)(args...); });
	}
};

template <const char *Name, auto Method> struct ProtocolEntry;

template <const char *Name, typename M, typename R, typename... A, R (M::*Method)(A...)>
struct ProtocolEntry<Name, Method> {
	static R call(typename M::Interface *self, A... args)
	{
		FakeFirmware &fw = FakeFirmware::current();
		M *model = fw.model_of<M>(self);
		return fw.serve<R>(
			Name, Arguments(args...),
			[&]() -> R {
				if (!model) {
					fw.note_misuse(std::string(Name) +
						       " on a protocol pointer that is not live");
					return detail::refused_value<R>();
				}
				return (model->*Method)(args...);
			},
			model);
	}
};

// For protocols whose functions take no protocol pointer: the first live model serves.
template <const char *Name, auto Method> struct UnboundProtocolEntry;

template <const char *Name, typename M, typename R, typename... A, R (M::*Method)(A...)>
struct UnboundProtocolEntry<Name, Method> {
	static R call(A... args)
	{
		FakeFirmware &fw = FakeFirmware::current();
		const std::vector<M *> live = fw.models<M>();
		M *model = live.empty() ? nullptr : live.front();
		return fw.serve<R>(
			Name, Arguments(args...),
			[&]() -> R {
				if (!model) {
					fw.note_misuse(std::string(Name) + " without a live instance");
					return detail::refused_value<R>();
				}
				return (model->*Method)(args...);
			},
			model);
	}
};

// A protocol model's registration of one function: the slot of its record calls Method.
template <const char *Name, auto Method, typename Slot> void bind_protocol(Slot &slot)
{
	slot = &ProtocolEntry<Name, Method>::call;
}

template <const char *Name, auto Method, typename Slot> void bind_unbound_protocol(Slot &slot)
{
	slot = &UnboundProtocolEntry<Name, Method>::call;
}

// A readable form for test messages, and the GUID of such text (none when it is not one).
std::string guid_text(const EFI_GUID &guid);
std::optional<EFI_GUID> guid_from_text(std::u16string_view text);

// A device path from its nodes: each node is (type, subtype, data); the end node is added.
using DevicePathNode = std::tuple<uint8_t, uint8_t, std::vector<uint8_t>>;
std::vector<uint8_t> device_path(const std::vector<DevicePathNode> &nodes);
// Node data of a vendor node (the GUID's bytes) and of a file-path node (UTF-16 text and NUL).
std::vector<uint8_t> vendor_node_data(const EFI_GUID &guid);
std::vector<uint8_t> file_path_node_data(std::u16string_view path);

} // namespace fakefw

#include "protocols/console-in.h"
#include "protocols/console-out.h"
#include "protocols/device-path-from-text.h"
#include "protocols/file-system.h"
#include "protocols/graphics-output.h"
#include "protocols/load-file2.h"
#include "protocols/memory-attribute.h"
#include "protocols/pci-io.h"
#include "protocols/rng.h"
#include "protocols/tcg2.h"

#endif
