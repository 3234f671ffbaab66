// The fake firmware: its tables, whose entries call back into the live FakeFirmware, and the
// services it models.
#include "fake-firmware.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace fakefw {

namespace {

// Indexed by the integer value of Service, so the order here must follow the enumeration; the
// static_assert below catches a wrong count but not a wrong order.
constexpr const char *service_names[] = {
	"RaiseTPL", "RestoreTPL", "AllocatePages", "FreePages", "GetMemoryMap", "AllocatePool",
	"FreePool", "CreateEvent", "SetTimer", "WaitForEvent", "SignalEvent", "CloseEvent",
	"CheckEvent", "InstallProtocolInterface", "ReinstallProtocolInterface",
	"UninstallProtocolInterface", "HandleProtocol", "RegisterProtocolNotify", "LocateHandle",
	"LocateDevicePath", "InstallConfigurationTable", "LoadImage", "StartImage", "Exit",
	"UnloadImage", "ExitBootServices", "GetNextMonotonicCount", "Stall", "SetWatchdogTimer",
	"ConnectController", "DisconnectController", "OpenProtocol", "CloseProtocol",
	"OpenProtocolInformation", "ProtocolsPerHandle", "LocateHandleBuffer", "LocateProtocol",
	"InstallMultipleProtocolInterfaces", "UninstallMultipleProtocolInterfaces",
	"CalculateCrc32", "CopyMem", "SetMem", "CreateEventEx",
	"GetTime", "SetTime", "GetWakeupTime", "SetWakeupTime", "SetVirtualAddressMap",
	"ConvertPointer", "GetVariable", "GetNextVariableName", "SetVariable",
	"GetNextHighMonotonicCount", "ResetSystem", "UpdateCapsule", "QueryCapsuleCapabilities",
	"QueryVariableInfo",
	"ConOut.Reset", "ConOut.OutputString", "ConOut.TestString", "ConOut.QueryMode",
	"ConOut.SetMode", "ConOut.SetAttribute", "ConOut.ClearScreen", "ConOut.SetCursorPosition",
	"ConOut.EnableCursor",
	"Tcg2.GetCapability", "Tcg2.GetEventLog", "Tcg2.HashLogExtendEvent", "Tcg2.SubmitCommand",
	"Tcg2.GetActivePcrBanks", "Tcg2.SetActivePcrBanks", "Tcg2.GetResultOfSetActivePcrBanks",
};
static_assert(std::size(service_names) == static_cast<size_t>(Service::Count));

constexpr uint64_t page_bytes = EFI_PAGE_SIZE;
// Pool blocks start this far into their pages: aligned for any record, but not page aligned.
constexpr uint32_t pool_offset = 16;
constexpr uint32_t memory_descriptor_version = 1;

// Rounds up to whole pages: with 4096-byte pages, 4097 bytes gives (4097 + 4095) / 4096 = 2, and 0
// bytes gives 0.
uint64_t pages_for(uint64_t bytes) { return (bytes + page_bytes - 1) / page_bytes; }

// The end of pages pages from start.
EFI_PHYSICAL_ADDRESS range_end(EFI_PHYSICAL_ADDRESS start, uint64_t pages)
{
	return start + pages * page_bytes;
}

// Addresses handed out by this fake are host addresses inside the mmap'd arena, so a physical
// address becomes a pointer by a plain integer cast, and address_of goes back the other way.
void *host_pointer(EFI_PHYSICAL_ADDRESS address)
{
	return reinterpret_cast<void *>(static_cast<uintptr_t>(address));
}

EFI_PHYSICAL_ADDRESS address_of(const void *pointer)
{
	return reinterpret_cast<uintptr_t>(pointer);
}

// The GUID's raw bytes act as the map key, so variables_ can be keyed on name and vendor without a
// GUID ordering; two GUIDs give equal keys only when every byte matches.
std::string guid_key(const EFI_GUID &guid)
{
	return std::string(reinterpret_cast<const char *>(&guid), sizeof guid);
}

// ---- Entry points ----------------------------------------------------------------------------
// Bind<S, &FakeFirmware::method>::call has the slot's signature and serves the call through the
// live fake; Refuse<S, F>::call answers a slot that the fake does not model.

template <Service S, auto Method> struct Bind;

// Return and parameter types are deduced from the member-function pointer, so call has exactly the
// method's signature, and bind fails to compile if that differs from the table slot's type.
template <Service S, typename R, typename... A, R (FakeFirmware::*Method)(A...)>
struct Bind<S, Method> {
	static R call(A... args)
	{
		// Table entries are plain function pointers with no context, so the instance is looked up
		// at call time; current() throws logic_error when no fake is live.
		FakeFirmware &fw = FakeFirmware::current();
		// Going through serve means the call is counted and logged, can be failed by fail_call, or
		// can be refused after ExitBootServices before the method ever runs.
		return fw.serve<R>(S, [&] { return (fw.*Method)(args...); });
	}
};

template <Service S, typename F> struct Refuse;

// Deduced from the slot's own function-pointer type, so a slot can be refused without any matching
// member function.
template <Service S, typename R, typename... A> struct Refuse<S, R (*)(A...)> {
	static R call(A...) { return FakeFirmware::current().unimplemented<R>(S); }
};

// Matches variadic slots such as InstallMultipleProtocolInterfaces; any extra arguments are
// ignored.
template <Service S, typename R, typename... A> struct Refuse<S, R (*)(A..., ...)> {
	static R call(A..., ...) { return FakeFirmware::current().unimplemented<R>(S); }
};

template <Service S, auto Method, typename F> void bind(F &slot)
{
	slot = &Bind<S, Method>::call;
}

template <Service S, typename F> void refuse(F &slot)
{
	slot = &Refuse<S, F>::call;
}

} // namespace

// Expects a value below Service::Count, because the index is not checked.
const char *service_name(Service service)
{
	return service_names[static_cast<size_t>(service)];
}

// Relies on the runtime services being contiguous in Service, from GetTime to QueryVariableInfo;
// serve still lets these through after ExitBootServices.
bool is_runtime_service(Service service)
{
	return service >= Service::GetTime && service <= Service::QueryVariableInfo;
}

// Produces 8-4-4-4-12 hex digits: 36 characters plus the terminator, which fits in 40.
std::string guid_text(const EFI_GUID &g)
{
	char text[40];
	std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
		      g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
		      g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
	return text;
}

std::string status_text(EFI_STATUS status)
{
	char text[16];
	// Only the low 32 bits are printed, as eight hex digits; a status of 14 gives "0x0000000e".
	// free_pages drops the "0x" with substr(2).
	std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(status));
	return text;
}

// The single live instance; the entry points reach the fake only through it. The constructor sets
// it once the tables are filled, and the destructor clears it.
FakeFirmware *FakeFirmware::current_ = nullptr;

FakeFirmware &FakeFirmware::current()
{
	if (!current_)
		throw std::logic_error("no fake firmware is live");
	return *current_;
}

FakeFirmware::FakeFirmware() : FakeFirmware(Config{}) {}

FakeFirmware::FakeFirmware(const Config &config) : config_(config)
{
	// Only one fake may be live, because every table entry finds its fake through the one static
	// current_.
	if (current_)
		throw std::logic_error("only one fake firmware may be live");
	// GetMemoryMap writes descriptors descriptor_size bytes apart, so each slot must hold a whole
	// EFI_MEMORY_DESCRIPTOR; any larger size leaves zeroed padding that callers must step over.
	if (config_.descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR))
		throw std::invalid_argument("descriptor size below 40 bytes");

	// The requested size is rounded up to whole pages: 10000 bytes becomes 3 pages, or 12288
	// bytes.
	arena_bytes_ = static_cast<uint32_t>(pages_for(config.arena_bytes) * page_bytes);
	// An anonymous mapping is page aligned and zero-filled, so region boundaries inside the arena
	// fall on page boundaries.
	arena_ = mmap(nullptr, arena_bytes_, PROT_READ | PROT_WRITE,
		      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (arena_ == MAP_FAILED)
		throw std::runtime_error("no arena for the fake firmware");
	arena_start_ = address_of(arena_);
	// The whole arena starts as one backed free region; take_pages and retype carve allocations
	// out of it.
	regions_.push_back({EfiConventionalMemory, arena_start_, arena_bytes_ / page_bytes, 0, true});

	set_up_tables();
	// Set only after set_up_tables, so by the time any entry can reach this instance its tables
	// are complete.
	current_ = this;

	// The first handle created; exit_boot_services accepts only this handle.
	image_handle_ = create_handle();
	loaded_image_.Revision = 0x1000;
	loaded_image_.SystemTable = &system_table_;
	loaded_image_.ImageCodeType = EfiLoaderCode;
	loaded_image_.ImageDataType = EfiLoaderData;
	install_protocol(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image_);

	EFI_HANDLE console_handle = create_handle();
	// The same con_out_ object that ConOut and StdErr point at, so locating the protocol and
	// reading the table both give the same interface.
	install_protocol(console_handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &con_out_);
	system_table_.ConsoleOutHandle = console_handle;
	system_table_.StandardErrorHandle = console_handle;
}

FakeFirmware::~FakeFirmware()
{
	// Cleared before the arena is unmapped, which lets another fake be built afterwards; pointers
	// into the arena are invalid once munmap runs.
	current_ = nullptr;
	munmap(arena_, arena_bytes_);
}

// Every slot in the four tables is filled either by bind, which serves it with a member function,
// or by refuse, which counts the call, notes it as misuse and returns EFI_UNSUPPORTED or a default
// value.
void FakeFirmware::set_up_tables()
{
	system_table_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
	system_table_.Hdr.Revision = (2 << 16) | 70;
	system_table_.Hdr.HeaderSize = sizeof system_table_;
	system_table_.FirmwareVendor = vendor_.data();
	system_table_.FirmwareRevision = 0x10000;
	system_table_.ConOut = &con_out_;
	system_table_.StdErr = &con_out_;
	system_table_.BootServices = &boot_services_;
	system_table_.RuntimeServices = &runtime_services_;
	// Sets the entry count and pointer; the pointer is null while no configuration table exists.
	update_config_table_pointer();

	EFI_BOOT_SERVICES &bs = boot_services_;
	bs.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
	bs.Hdr.HeaderSize = sizeof bs;
	refuse<Service::RaiseTPL>(bs.RaiseTPL);
	refuse<Service::RestoreTPL>(bs.RestoreTPL);
	// AllocatePages through FreePool all work on the arena's list of regions.
	bind<Service::AllocatePages, &FakeFirmware::allocate_pages>(bs.AllocatePages);
	bind<Service::FreePages, &FakeFirmware::free_pages>(bs.FreePages);
	bind<Service::GetMemoryMap, &FakeFirmware::get_memory_map>(bs.GetMemoryMap);
	bind<Service::AllocatePool, &FakeFirmware::allocate_pool>(bs.AllocatePool);
	bind<Service::FreePool, &FakeFirmware::free_pool>(bs.FreePool);
	refuse<Service::CreateEvent>(bs.CreateEvent);
	refuse<Service::SetTimer>(bs.SetTimer);
	refuse<Service::WaitForEvent>(bs.WaitForEvent);
	refuse<Service::SignalEvent>(bs.SignalEvent);
	refuse<Service::CloseEvent>(bs.CloseEvent);
	refuse<Service::CheckEvent>(bs.CheckEvent);
	bind<Service::InstallProtocolInterface, &FakeFirmware::install_protocol_interface>(
		bs.InstallProtocolInterface);
	refuse<Service::ReinstallProtocolInterface>(bs.ReinstallProtocolInterface);
	refuse<Service::UninstallProtocolInterface>(bs.UninstallProtocolInterface);
	bind<Service::HandleProtocol, &FakeFirmware::handle_protocol>(bs.HandleProtocol);
	refuse<Service::RegisterProtocolNotify>(bs.RegisterProtocolNotify);
	bind<Service::LocateHandle, &FakeFirmware::locate_handle>(bs.LocateHandle);
	refuse<Service::LocateDevicePath>(bs.LocateDevicePath);
	bind<Service::InstallConfigurationTable, &FakeFirmware::install_configuration_table>(
		bs.InstallConfigurationTable);
	refuse<Service::LoadImage>(bs.LoadImage);
	refuse<Service::StartImage>(bs.StartImage);
	refuse<Service::Exit>(bs.Exit);
	refuse<Service::UnloadImage>(bs.UnloadImage);
	bind<Service::ExitBootServices, &FakeFirmware::exit_boot_services>(bs.ExitBootServices);
	refuse<Service::GetNextMonotonicCount>(bs.GetNextMonotonicCount);
	refuse<Service::Stall>(bs.Stall);
	refuse<Service::SetWatchdogTimer>(bs.SetWatchdogTimer);
	refuse<Service::ConnectController>(bs.ConnectController);
	refuse<Service::DisconnectController>(bs.DisconnectController);
	bind<Service::OpenProtocol, &FakeFirmware::open_protocol>(bs.OpenProtocol);
	refuse<Service::CloseProtocol>(bs.CloseProtocol);
	refuse<Service::OpenProtocolInformation>(bs.OpenProtocolInformation);
	refuse<Service::ProtocolsPerHandle>(bs.ProtocolsPerHandle);
	bind<Service::LocateHandleBuffer, &FakeFirmware::locate_handle_buffer>(bs.LocateHandleBuffer);
	bind<Service::LocateProtocol, &FakeFirmware::locate_protocol>(bs.LocateProtocol);
	refuse<Service::InstallMultipleProtocolInterfaces>(bs.InstallMultipleProtocolInterfaces);
	refuse<Service::UninstallMultipleProtocolInterfaces>(bs.UninstallMultipleProtocolInterfaces);
	refuse<Service::CalculateCrc32>(bs.CalculateCrc32);
	refuse<Service::CopyMem>(bs.CopyMem);
	refuse<Service::SetMem>(bs.SetMem);
	refuse<Service::CreateEventEx>(bs.CreateEventEx);

	EFI_RUNTIME_SERVICES &rt = runtime_services_;
	rt.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
	rt.Hdr.HeaderSize = sizeof rt;
	refuse<Service::GetTime>(rt.GetTime);
	refuse<Service::SetTime>(rt.SetTime);
	refuse<Service::GetWakeupTime>(rt.GetWakeupTime);
	refuse<Service::SetWakeupTime>(rt.SetWakeupTime);
	bind<Service::SetVirtualAddressMap, &FakeFirmware::set_virtual_address_map>(
		rt.SetVirtualAddressMap);
	refuse<Service::ConvertPointer>(rt.ConvertPointer);
	bind<Service::GetVariable, &FakeFirmware::get_variable>(rt.GetVariable);
	refuse<Service::GetNextVariableName>(rt.GetNextVariableName);
	// Bound to set_variable_service; set_variable is the separate test-side setter.
	bind<Service::SetVariable, &FakeFirmware::set_variable_service>(rt.SetVariable);
	refuse<Service::GetNextHighMonotonicCount>(rt.GetNextHighMonotonicCount);
	refuse<Service::ResetSystem>(rt.ResetSystem);
	refuse<Service::UpdateCapsule>(rt.UpdateCapsule);
	refuse<Service::QueryCapsuleCapabilities>(rt.QueryCapsuleCapabilities);
	refuse<Service::QueryVariableInfo>(rt.QueryVariableInfo);

	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL &out = con_out_;
	refuse<Service::ConOutReset>(out.Reset);
	bind<Service::ConOutOutputString, &FakeFirmware::output_string>(out.OutputString);
	refuse<Service::ConOutTestString>(out.TestString);
	refuse<Service::ConOutQueryMode>(out.QueryMode);
	refuse<Service::ConOutSetMode>(out.SetMode);
	refuse<Service::ConOutSetAttribute>(out.SetAttribute);
	refuse<Service::ConOutClearScreen>(out.ClearScreen);
	refuse<Service::ConOutSetCursorPosition>(out.SetCursorPosition);
	refuse<Service::ConOutEnableCursor>(out.EnableCursor);
	con_out_mode_.MaxMode = 1;
	con_out_mode_.Attribute = 0x07;
	con_out_mode_.CursorVisible = 1;
	out.Mode = &con_out_mode_;

	// These entries are filled in, but no handle carries tcg2_ until enable_tcg2 installs it.
	EFI_TCG2_PROTOCOL &tcg2 = tcg2_;
	refuse<Service::Tcg2GetCapability>(tcg2.GetCapability);
	refuse<Service::Tcg2GetEventLog>(tcg2.GetEventLog);
	bind<Service::Tcg2HashLogExtendEvent, &FakeFirmware::hash_log_extend_event>(
		tcg2.HashLogExtendEvent);
	refuse<Service::Tcg2SubmitCommand>(tcg2.SubmitCommand);
	refuse<Service::Tcg2GetActivePcrBanks>(tcg2.GetActivePcrBanks);
	refuse<Service::Tcg2SetActivePcrBanks>(tcg2.SetActivePcrBanks);
	refuse<Service::Tcg2GetResultOfSetActivePcrBanks>(tcg2.GetResultOfSetActivePcrBanks);
}

// ---- The common path of every call -------------------------------------------------------------

template <typename R, typename Body> R FakeFirmware::serve(Service service, Body body)
{
	// Only services that return EFI_STATUS can be failed with fail_call; services returning
	// another type, such as void or a TPL value, are logged as EFI_SUCCESS.
	constexpr bool returns_status = std::is_same_v<R, EFI_STATUS>;
	// Every call is counted, including refused calls and calls after exit, so the nth given to
	// fail_call counts them too; the first call is nth 1.
	unsigned nth = ++call_counts_[static_cast<size_t>(service)];
	// After ExitBootServices only the runtime services run; any boot service or protocol call,
	// ConOut included, is noted as misuse and gets EFI_UNSUPPORTED without its body running.
	if (exited_ && !is_runtime_service(service)) {
		note_misuse(std::string(service_name(service)) + " after ExitBootServices");
		calls_.push_back({service, EFI_UNSUPPORTED});
		if constexpr (returns_status)
			return EFI_UNSUPPORTED;
		else
			return R();
	}
	if constexpr (returns_status) {
		// Faults are checked before the body runs, so a failed call has no side effects. The first
		// matching fault wins, and a fault matches at most once because the count only rises.
		for (const Fault &fault : faults_) {
			if (fault.service == service && fault.nth == nth) {
				calls_.push_back({service, fault.status});
				return fault.status;
			}
		}
		EFI_STATUS status = body();
		calls_.push_back({service, status});
		return status;
	} else {
		// Logged before the body runs, with EFI_SUCCESS, since there is no status to record.
		calls_.push_back({service, EFI_SUCCESS});
		return body();
	}
}

template <typename R> R FakeFirmware::unimplemented(Service service)
{
	// Goes through serve, so an unmodelled call is counted and can still be given a chosen status
	// by fail_call; in that case the misuse is not noted.
	return serve<R>(service, [&]() -> R {
		note_misuse(std::string("unmodelled service ") + service_name(service));
		if constexpr (std::is_same_v<R, EFI_STATUS>)
			return EFI_UNSUPPORTED;
		else
			return R();
	});
}

void FakeFirmware::note_misuse(std::string what)
{
	misuse_.push_back(std::move(what));
}

size_t FakeFirmware::call_count(Service service) const
{
	return call_counts_[static_cast<size_t>(service)];
}

// For example, fail_call(Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES) makes the second
// AllocatePool call return that status without allocating, while the first and third run normally.
void FakeFirmware::fail_call(Service service, unsigned nth, EFI_STATUS status)
{
	faults_.push_back({service, nth, status});
}

// ---- Memory ----------------------------------------------------------------------------------

bool FakeFirmware::valid_memory_type(EFI_MEMORY_TYPE type) const
{
	// Standard types below EfiMaxMemoryType are accepted, except conventional memory, along with
	// values from 0x80000000 up; everything between those two ranges is rejected.
	return (type < EfiMaxMemoryType && type != EfiConventionalMemory) || type >= 0x80000000u;
}

// Adds an unbacked region that only appears in the map; take_pages and retype skip unbacked
// regions, so it is never handed out.
void FakeFirmware::add_memory_region(EFI_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS start,
				     uint64_t pages, uint64_t attribute)
{
	const EFI_PHYSICAL_ADDRESS end = range_end(start, pages);
	// Half-open overlap test: a region that ends exactly where the new one starts is allowed.
	for (const Region &r : regions_)
		if (start < range_end(r.start, r.pages) && r.start < end)
			throw std::invalid_argument("memory region overlaps the map");
	regions_.push_back({type, start, pages, attribute, false});
	// Keeps regions_ ordered by start, which memory_map's merging of neighbours depends on.
	std::sort(regions_.begin(), regions_.end(),
		  [](const Region &a, const Region &b) { return a.start < b.start; });
	// Changing the key invalidates any key that GetMemoryMap reported earlier, so ExitBootServices
	// rejects it.
	++map_key_;
}

// Adjacent regions with the same type and attribute become one descriptor. With 4096-byte pages,
// [0x1000, 2 pages) followed by [0x3000, 1 page) gives one 3-page descriptor. Backed and unbacked
// regions can merge here, since backed is not compared.
std::vector<EFI_MEMORY_DESCRIPTOR> FakeFirmware::memory_map() const
{
	std::vector<EFI_MEMORY_DESCRIPTOR> map;
	for (const Region &r : regions_) {
		if (!map.empty()) {
			EFI_MEMORY_DESCRIPTOR &last = map.back();
			if (last.Type == r.type && last.Attribute == r.attribute &&
			    range_end(last.PhysicalStart, last.NumberOfPages) == r.start) {
				last.NumberOfPages += r.pages;
				continue;
			}
		}
		// Field order is Type, PhysicalStart, VirtualStart (always 0 here), NumberOfPages,
		// Attribute.
		map.push_back({r.type, r.start, 0, r.pages, r.attribute});
	}
	return map;
}

// True only when the whole range lies inside a single region that is backed and of the given type;
// a range that spans two regions gives false, even if both are free.
bool FakeFirmware::range_is(EFI_PHYSICAL_ADDRESS start, uint64_t pages,
			    EFI_MEMORY_TYPE type) const
{
	const EFI_PHYSICAL_ADDRESS end = range_end(start, pages);
	for (const Region &r : regions_) {
		const EFI_PHYSICAL_ADDRESS r_end = range_end(r.start, r.pages);
		if (r.start <= start && end <= r_end)
			return r.backed && r.type == type;
	}
	return false;
}

// Gives [start, start + pages) the type type: splits the backed region that holds it and merges
// free neighbours again.
void FakeFirmware::retype(EFI_PHYSICAL_ADDRESS start, uint64_t pages, EFI_MEMORY_TYPE type)
{
	// Each overlapping backed region is cut into at most three pieces: the part before, the new
	// range, and the part after. The code expects the range to lie inside one backed region, as
	// callers check, and the new piece gets attribute 0.
	std::vector<Region> out;
	const EFI_PHYSICAL_ADDRESS end = range_end(start, pages);
	for (const Region &r : regions_) {
		const EFI_PHYSICAL_ADDRESS r_end = range_end(r.start, r.pages);
		if (!r.backed || r_end <= start || end <= r.start) {
			out.push_back(r);
			continue;
		}
		if (r.start < start)
			out.push_back({r.type, r.start, (start - r.start) / page_bytes, r.attribute, true});
		// Example: a free 10-page region at A, retyped at A + 4 pages for 2 pages, becomes free 4
		// pages, the new type for 2 pages, then free 4 pages.
		out.push_back({type, start, pages, 0, true});
		if (end < r_end)
			out.push_back({r.type, end, (r_end - end) / page_bytes, r.attribute, true});
	}
	std::vector<Region> merged;
	for (const Region &r : out) {
		if (!merged.empty()) {
			Region &last = merged.back();
			// Only backed conventional neighbours merge, so two adjacent allocations of the same
			// type stay as separate regions, and freeing the middle of the example above gives
			// back one 10-page region.
			if (last.backed && r.backed && last.type == EfiConventionalMemory &&
			    r.type == EfiConventionalMemory &&
			    range_end(last.start, last.pages) == r.start) {
				last.pages += r.pages;
				continue;
			}
		}
		merged.push_back(r);
	}
	regions_ = std::move(merged);
	// Every retype changes the map key, including frees and allocations made by pool calls.
	++map_key_;
}

EFI_STATUS FakeFirmware::take_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
				    uint64_t pages, EFI_PHYSICAL_ADDRESS *memory)
{
	const uint64_t bytes = pages * page_bytes;
	EFI_PHYSICAL_ADDRESS found = 0;
	bool have = false;
	// AllocateAddress needs a page-aligned address whose whole range is free inside one backed
	// region.
	if (type == AllocateAddress) {
		if (*memory % page_bytes)
			return EFI_INVALID_PARAMETER;
		if (!range_is(*memory, pages, EfiConventionalMemory))
			return EFI_NOT_FOUND;
		found = *memory;
		have = true;
	} else {
		// Top down, like EDK2: the highest free range that fits (below the limit).
		const EFI_PHYSICAL_ADDRESS limit =
			type == AllocateMaxAddress ? *memory + 1 : ~EFI_PHYSICAL_ADDRESS(0);
		// Scans every free backed region and keeps the highest start that fits; a region smaller
		// than the request is skipped early.
		for (const Region &r : regions_) {
			if (!r.backed || r.type != EfiConventionalMemory || r.pages < pages)
				continue;
			// For AllocateMaxAddress, *memory is the highest allowed address, so limit is one past
			// it. Example: region [0x10000, 0x20000), maximum 0x17FFF, 2 pages: top is 0x18000 and
			// found is 0x16000.
			EFI_PHYSICAL_ADDRESS top = std::min(range_end(r.start, r.pages), limit);
			// Rounds an unaligned limit down to a page boundary so the range found stays page
			// aligned.
			top -= top % page_bytes;
			if (top < r.start + bytes)
				continue;
			if (!have || top - bytes > found) {
				found = top - bytes;
				have = true;
			}
		}
		if (!have)
			return EFI_OUT_OF_RESOURCES;
	}
	retype(found, pages, memory_type);
	// The new range is filled with poison before it is returned.
	std::memset(host_pointer(found), poison, bytes);
	*memory = found;
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
					UINTN pages, EFI_PHYSICAL_ADDRESS *memory)
{
	// Zero pages, an allocation type beyond AllocateAddress, or an unaccepted memory type are
	// rejected before any search.
	if (!memory || type > AllocateAddress || !valid_memory_type(memory_type) || pages == 0)
		return EFI_INVALID_PARAMETER;
	EFI_STATUS status = take_pages(type, memory_type, pages, memory);
	// Only AllocatePages results are recorded; pool pages are not, so FreePages on them finds
	// nothing.
	if (status == EFI_SUCCESS)
		page_allocations_.push_back({*memory, pages});
	return status;
}

EFI_STATUS FakeFirmware::free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
{
	const EFI_PHYSICAL_ADDRESS end = range_end(memory, pages);
	// The range must lie inside one allocation of AllocatePages; a part of it may be freed.
	for (size_t i = 0; i < page_allocations_.size(); ++i) {
		PageAllocation a = page_allocations_[i];
		const EFI_PHYSICAL_ADDRESS a_end = range_end(a.start, a.pages);
		// Zero pages or an unaligned address match no allocation, so they fall through to
		// EFI_NOT_FOUND with the misuse noted.
		if (pages == 0 || memory % page_bytes || memory < a.start || a_end < end)
			continue;
		// The matched record is replaced by the parts that stay allocated: freeing 2 pages at a +
		// 1 page from a 5-page allocation at a leaves {a, 1} and {a + 3 pages, 2}.
		page_allocations_.erase(page_allocations_.begin() + i);
		if (a.start < memory)
			page_allocations_.push_back({a.start, (memory - a.start) / page_bytes});
		if (end < a_end)
			page_allocations_.push_back({end, (a_end - end) / page_bytes});
		retype(memory, pages, EfiConventionalMemory);
		return EFI_SUCCESS;
	}
	note_misuse("FreePages of " + std::to_string(pages) + " pages at " +
		    status_text(static_cast<EFI_STATUS>(memory)).substr(2) +
		    " that AllocatePages did not give");
	return EFI_NOT_FOUND;
}

EFI_STATUS FakeFirmware::get_memory_map(UINTN *map_size, EFI_MEMORY_DESCRIPTOR *map,
					UINTN *map_key, UINTN *descriptor_size,
					UINT32 *descriptor_version)
{
	if (!map_size)
		return EFI_INVALID_PARAMETER;
	const std::vector<EFI_MEMORY_DESCRIPTOR> descriptors = memory_map();
	// Example: 3 descriptors with descriptor_size 48 need 144 bytes.
	const UINTN needed = descriptors.size() * config_.descriptor_size;
	// Size and version are written before the size check, so a first call with *map_size 0 tells
	// the caller how to size the buffer.
	if (descriptor_size)
		*descriptor_size = config_.descriptor_size;
	if (descriptor_version)
		*descriptor_version = memory_descriptor_version;
	// Allocating that buffer with AllocatePool splits a region and changes the key, so the second
	// call can need more room than the first reported.
	if (*map_size < needed) {
		*map_size = needed;
		return EFI_BUFFER_TOO_SMALL;
	}
	// map_key is required only once the buffer is large enough.
	if (!map || !map_key)
		return EFI_INVALID_PARAMETER;
	auto *out = reinterpret_cast<uint8_t *>(map);
	for (const EFI_MEMORY_DESCRIPTOR &d : descriptors) {
		// Zeroes the whole slot first, so padding beyond the 40-byte descriptor is defined.
		std::memset(out, 0, config_.descriptor_size);
		std::memcpy(out, &d, sizeof d);
		out += config_.descriptor_size;
	}
	*map_size = needed;
	*map_key = map_key_;
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void **buffer)
{
	if (!buffer || !valid_memory_type(type))
		return EFI_INVALID_PARAMETER;
	// Each pool block gets its own pages, starting 16 bytes in: size 100 needs pages_for(116),
	// which is 1 page; 4080 fits in 1 page; 4081 needs 2; size 0 still takes 1 page.
	const uint64_t pages = pages_for(uint64_t(size) + pool_offset);
	EFI_PHYSICAL_ADDRESS start = 0;
	EFI_STATUS status = take_pages(AllocateAnyPages, type, pages, &start);
	if (status != EFI_SUCCESS)
		return status;
	const EFI_PHYSICAL_ADDRESS block = start + pool_offset;
	// Keyed by the address handed out, with the type and size reported by pool_block and the pages
	// to return on FreePool.
	pool_[block] = {{type, size}, start, pages};
	*buffer = host_pointer(block);
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::free_pool(void *buffer)
{
	// Only the exact address that AllocatePool returned matches; a pointer into a block, or a
	// second free of the same block, is noted and rejected.
	auto it = pool_.find(address_of(buffer));
	if (it == pool_.end()) {
		char text[64];
		std::snprintf(text, sizeof text, "FreePool of %p, not a pool block", buffer);
		note_misuse(text);
		return EFI_INVALID_PARAMETER;
	}
	const PoolEntry entry = it->second;
	pool_.erase(it);
	// The pages are poisoned before they are freed, so later reads through the stale pointer see
	// poison rather than the old contents.
	std::memset(host_pointer(entry.pages_start), poison, entry.pages * page_bytes);
	retype(entry.pages_start, entry.pages, EfiConventionalMemory);
	return EFI_SUCCESS;
}

// Lets a test check the type and requested size of a block that the code under test received.
std::optional<PoolBlock> FakeFirmware::pool_block(const void *address) const
{
	auto it = pool_.find(address_of(address));
	if (it == pool_.end())
		return std::nullopt;
	return it->second.block;
}

// ---- Configuration tables --------------------------------------------------------------------

void FakeFirmware::update_config_table_pointer()
{
	// ConfigurationTable points into the vector, so it has to be refreshed after every change that
	// may reallocate it; each mutator here calls this.
	system_table_.NumberOfTableEntries = config_tables_.size();
	system_table_.ConfigurationTable = config_tables_.empty() ? nullptr : config_tables_.data();
}

// Test-side add with no duplicate check; config_table returns the first entry whose GUID matches.
void FakeFirmware::add_config_table(const EFI_GUID &guid, void *table)
{
	config_tables_.push_back({guid, table});
	update_config_table_pointer();
}

void *FakeFirmware::config_table(const EFI_GUID &guid) const
{
	for (const EFI_CONFIGURATION_TABLE &t : config_tables_)
		if (t.VendorGuid == guid)
			return t.VendorTable;
	return nullptr;
}

// A new GUID with a table is added, a known GUID with a table is replaced, a known GUID with null
// is removed, and an unknown GUID with null gives EFI_NOT_FOUND.
EFI_STATUS FakeFirmware::install_configuration_table(const EFI_GUID *guid, void *table)
{
	if (!guid)
		return EFI_INVALID_PARAMETER;
	auto it = std::find_if(config_tables_.begin(), config_tables_.end(),
			       [&](const EFI_CONFIGURATION_TABLE &t) { return t.VendorGuid == *guid; });
	if (it == config_tables_.end()) {
		if (!table)
			return EFI_NOT_FOUND;
		config_tables_.push_back({*guid, table});
	} else if (table) {
		it->VendorTable = table;
	} else {
		config_tables_.erase(it);
	}
	update_config_table_pointer();
	return EFI_SUCCESS;
}

// ---- Handles and protocols -------------------------------------------------------------------

EFI_HANDLE FakeFirmware::create_handle()
{
	// unique_ptr keeps each Handle at a fixed address while handles_ grows, so the EFI_HANDLE
	// stays valid as long as it is held in handles_.
	handles_.push_back(std::make_unique<Handle>());
	return handles_.back().get();
}

// Linear search, used to reject handles that this fake did not create before they are cast to
// Handle.
bool FakeFirmware::known_handle(EFI_HANDLE handle) const
{
	return std::any_of(handles_.begin(), handles_.end(),
			   [&](const std::unique_ptr<Handle> &h) { return h.get() == handle; });
}

void *FakeFirmware::find_protocol(EFI_HANDLE handle, const EFI_GUID &guid) const
{
	// Casts without checking, so callers pass either handles taken from handles_ or ones already
	// checked with known_handle.
	for (const auto &[g, interface] : static_cast<Handle *>(handle)->protocols)
		if (g == guid)
			return interface;
	return nullptr;
}

// Test-side installer that throws instead of returning a status, both for an unknown handle and
// for a GUID already on that handle.
void FakeFirmware::install_protocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface)
{
	if (!known_handle(handle) || find_protocol(handle, guid))
		throw std::invalid_argument("protocol " + guid_text(guid) + " cannot be installed");
	static_cast<Handle *>(handle)->protocols.emplace_back(guid, interface);
}

EFI_TCG2_PROTOCOL *FakeFirmware::enable_tcg2()
{
	// Each call creates a new handle, so calling it twice puts the same tcg2_ on two handles.
	install_protocol(create_handle(), EFI_TCG2_PROTOCOL_GUID, &tcg2_);
	return &tcg2_;
}

std::vector<EFI_HANDLE> FakeFirmware::handles_with(EFI_LOCATE_SEARCH_TYPE search_type,
						   const EFI_GUID *protocol) const
{
	std::vector<EFI_HANDLE> found;
	// Results come in creation order: the image handle first, then the console handle. With
	// ByProtocol, protocol is dereferenced, so callers check it for null first.
	for (const auto &h : handles_)
		if (search_type == AllHandles || find_protocol(h.get(), *protocol))
			found.push_back(h.get());
	return found;
}

EFI_STATUS FakeFirmware::install_protocol_interface(EFI_HANDLE *handle, const EFI_GUID *protocol,
						    EFI_INTERFACE_TYPE interface_type,
						    void *interface)
{
	// Only native interfaces are accepted; the interface pointer itself may be null.
	if (!handle || !protocol || interface_type != EFI_NATIVE_INTERFACE)
		return EFI_INVALID_PARAMETER;
	// A null *handle creates a new handle and returns it through *handle.
	if (!*handle)
		*handle = create_handle();
	else if (!known_handle(*handle))
		return EFI_INVALID_PARAMETER;
	// The same GUID may appear at most once per handle.
	if (find_protocol(*handle, *protocol))
		return EFI_INVALID_PARAMETER;
	static_cast<Handle *>(*handle)->protocols.emplace_back(*protocol, interface);
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::handle_protocol(EFI_HANDLE handle, const EFI_GUID *protocol,
					 void **interface)
{
	if (!protocol || !interface || !known_handle(handle))
		return EFI_INVALID_PARAMETER;
	void *found = find_protocol(handle, *protocol);
	// A known handle without that protocol gives EFI_UNSUPPORTED and leaves *interface unchanged.
	if (!found)
		return EFI_UNSUPPORTED;
	*interface = found;
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::open_protocol(EFI_HANDLE handle, const EFI_GUID *protocol,
				       void **interface, EFI_HANDLE, EFI_HANDLE, UINT32)
{
	// Agent, controller and attributes are ignored, and no open records are kept.
	return handle_protocol(handle, protocol, interface);
}

EFI_STATUS FakeFirmware::locate_handle(EFI_LOCATE_SEARCH_TYPE search_type,
				       const EFI_GUID *protocol, void *, UINTN *buffer_size,
				       EFI_HANDLE *buffer)
{
	if (!buffer_size || (search_type == ByProtocol && !protocol))
		return EFI_INVALID_PARAMETER;
	if (search_type == ByRegisterNotify)
		return EFI_UNSUPPORTED;
	const std::vector<EFI_HANDLE> found = handles_with(search_type, protocol);
	// Checked before the size, so a handle-less search gives EFI_NOT_FOUND even to a size probe.
	if (found.empty())
		return EFI_NOT_FOUND;
	// Example: two matching handles need 16 bytes with 8-byte pointers.
	const UINTN needed = found.size() * sizeof(EFI_HANDLE);
	if (*buffer_size < needed) {
		*buffer_size = needed;
		return EFI_BUFFER_TOO_SMALL;
	}
	if (!buffer)
		return EFI_INVALID_PARAMETER;
	std::copy(found.begin(), found.end(), buffer);
	*buffer_size = needed;
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::locate_handle_buffer(EFI_LOCATE_SEARCH_TYPE search_type,
					      const EFI_GUID *protocol, void *,
					      UINTN *handle_count, EFI_HANDLE **buffer)
{
	if (!handle_count || !buffer || (search_type == ByProtocol && !protocol))
		return EFI_INVALID_PARAMETER;
	if (search_type == ByRegisterNotify)
		return EFI_UNSUPPORTED;
	const std::vector<EFI_HANDLE> found = handles_with(search_type, protocol);
	if (found.empty())
		return EFI_NOT_FOUND;
	void *block = nullptr;
	// This calls the member directly rather than the table entry, so it is neither counted as an
	// AllocatePool call nor subject to fail_call, but it does change the memory map and its key.
	// The caller frees the buffer with FreePool.
	EFI_STATUS status = allocate_pool(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE),
					  &block);
	if (status != EFI_SUCCESS)
		return status;
	std::copy(found.begin(), found.end(), static_cast<EFI_HANDLE *>(block));
	*handle_count = found.size();
	*buffer = static_cast<EFI_HANDLE *>(block);
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::locate_protocol(const EFI_GUID *protocol, void *, void **interface)
{
	if (!protocol || !interface)
		return EFI_INVALID_PARAMETER;
	*interface = nullptr;
	// The first handle in creation order wins; Registration is ignored, and *interface stays null
	// on failure.
	for (const auto &h : handles_) {
		if (void *found = find_protocol(h.get(), *protocol)) {
			*interface = found;
			return EFI_SUCCESS;
		}
	}
	return EFI_NOT_FOUND;
}

// ---- Exit and runtime ------------------------------------------------------------------------

EFI_STATUS FakeFirmware::exit_boot_services(EFI_HANDLE image_handle, UINTN map_key)
{
	// The key must equal the current one, so any allocation or free after GetMemoryMap makes this
	// fail until the map is fetched again. After success, serve refuses every non-runtime call.
	if (image_handle != image_handle_ || map_key != map_key_)
		return EFI_INVALID_PARAMETER;
	exited_ = true;
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::set_virtual_address_map(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *)
{
	// Accepted only once, and only after ExitBootServices; the map passed in is ignored and no
	// pointers are converted.
	if (!exited_ || virtual_map_set_)
		return EFI_UNSUPPORTED;
	virtual_map_set_ = true;
	return EFI_SUCCESS;
}

void FakeFirmware::set_variable(std::u16string_view name, const EFI_GUID &vendor,
				UINT32 attributes, std::vector<uint8_t> data)
{
	// Test-side store with no attribute checks; it replaces any existing value, and unlike
	// SetVariable it keeps a variable with empty data.
	variables_[{std::u16string(name), guid_key(vendor)}] = {attributes, std::move(data)};
}

std::optional<Variable> FakeFirmware::variable(std::u16string_view name,
					       const EFI_GUID &vendor) const
{
	auto it = variables_.find({std::u16string(name), guid_key(vendor)});
	if (it == variables_.end())
		return std::nullopt;
	return it->second;
}

EFI_STATUS FakeFirmware::get_variable(const CHAR16 *name, const EFI_GUID *vendor,
				      UINT32 *attributes, UINTN *data_size, void *data)
{
	if (!name || !vendor || !data_size)
		return EFI_INVALID_PARAMETER;
	auto it = variables_.find({std::u16string(name), guid_key(*vendor)});
	if (it == variables_.end())
		return EFI_NOT_FOUND;
	const Variable &v = it->second;
	// Example: a 4-byte variable with *data_size 0 gives EFI_BUFFER_TOO_SMALL and sets *data_size
	// to 4.
	if (*data_size < v.data.size()) {
		*data_size = v.data.size();
		return EFI_BUFFER_TOO_SMALL;
	}
	// A null buffer is allowed only when the variable is empty, since then nothing is copied.
	if (!data && !v.data.empty())
		return EFI_INVALID_PARAMETER;
	std::copy(v.data.begin(), v.data.end(), static_cast<uint8_t *>(data));
	*data_size = v.data.size();
	if (attributes)
		*attributes = v.attributes;
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::set_variable_service(const CHAR16 *name, const EFI_GUID *vendor,
					      UINT32 attributes, UINTN data_size, const void *data)
{
	// An empty name is rejected, as is a nonzero size with null data.
	if (!name || !*name || !vendor || (data_size && !data))
		return EFI_INVALID_PARAMETER;
	const auto key = std::make_pair(std::u16string(name), guid_key(*vendor));
	// Zero size or zero attributes deletes the variable; deleting one that does not exist gives
	// EFI_NOT_FOUND.
	if (data_size == 0 || attributes == 0) {
		if (!variables_.erase(key))
			return EFI_NOT_FOUND;
		return EFI_SUCCESS;
	}
	auto bytes = static_cast<const uint8_t *>(data);
	// The stored attributes are replaced without comparing them to the old ones.
	variables_[key] = {attributes, std::vector<uint8_t>(bytes, bytes + data_size)};
	return EFI_SUCCESS;
}

// ---- Console and TPM -------------------------------------------------------------------------

EFI_STATUS FakeFirmware::output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self,
				       const CHAR16 *string)
{
	// self must be this fake's own con_out_.
	if (self != &con_out_ || !string)
		return EFI_INVALID_PARAMETER;
	// Each call's string is kept as a separate piece and also appended to the running console
	// text.
	console_pieces_.emplace_back(string);
	console_ += console_pieces_.back();
	return EFI_SUCCESS;
}

std::string FakeFirmware::console_text() const
{
	std::string text;
	for (char16_t unit : console_) {
		if (unit < 0x100) {
			text += static_cast<char>(unit);
		} else {
			char escape[16];
			std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(unit));
			text += escape;
		}
	}
	return text;
}

void FakeFirmware::clear_console()
{
	console_.clear();
	// Both the running text and the pieces are cleared, keeping them consistent.
	console_pieces_.clear();
}

// Neither the buffer at data nor its hash is touched; the call records flags, address, length and
// the event's raw bytes.
EFI_STATUS FakeFirmware::hash_log_extend_event(EFI_TCG2_PROTOCOL *self, UINT64 flags,
					       EFI_PHYSICAL_ADDRESS data, UINT64 data_length,
					       EFI_TCG2_EVENT *event)
{
	// The firmware reads the record's Size first and rejects records that cannot hold their
	// own header.
	if (self != &tcg2_ || !event)
		return EFI_INVALID_PARAMETER;
	UINT32 size;
	// Size is the record's first four bytes and is copied out with memcpy, so the event needs no
	// alignment; the record is then copied up to that size.
	std::memcpy(&size, event, sizeof size);
	if (size < sizeof(EFI_TCG2_EVENT) || size > 0x10000)
		return EFI_INVALID_PARAMETER;
	auto bytes = reinterpret_cast<const uint8_t *>(event);
	measurements_.push_back({flags, data, data_length, std::vector<uint8_t>(bytes, bytes + size)});
	return EFI_SUCCESS;
}

// ---- Load options ----------------------------------------------------------------------------

void FakeFirmware::set_load_options(std::u16string_view units)
{
	// Copies the units, so the caller's view need not outlive the call. LoadOptionsSize is in
	// bytes: 5 units give 10, and an empty view gives a null pointer with size 0.
	load_options_.assign(units.begin(), units.end());
	loaded_image_.LoadOptions = load_options_.empty() ? nullptr : load_options_.data();
	loaded_image_.LoadOptionsSize = static_cast<UINT32>(units.size() * sizeof(char16_t));
}

void FakeFirmware::set_load_options_raw(const void *data, uint32_t size)
{
	// Not copied, so data must outlive its use; size can be any byte count, including odd ones
	// that UTF-16 text cannot produce.
	loaded_image_.LoadOptions = const_cast<void *>(data);
	loaded_image_.LoadOptionsSize = size;
}

} // namespace fakefw
