// The fake firmware's frame: the system table and the two service tables, whose slots call back
// into the live fake; the common path of every call (refusal after the exit, the fault plan, the
// call log); the running image; helpers for test messages and device paths.
#include "fakefw.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace fakefw {

namespace {

// Refuse<Name, F>::call answers a slot that the fake does not model.
template <const char *Name, typename F> struct Refuse;

// For a slot whose type is a plain function pointer, the arguments are ignored and the result
// comes from unmodelled<R>(Name) on the live fake. Because Name is a template parameter, each
// service name gets its own static function.
template <const char *Name, typename R, typename... A> struct Refuse<Name, R (*)(A...)> {
	static R call(A...) { return FakeFirmware::current().unmodelled<R>(Name); }
};

// This specialisation covers slots whose type ends in a C ellipsis, such as
// InstallMultipleProtocolInterfaces. The refusal is the same, and the variadic arguments are never
// read.
template <const char *Name, typename R, typename... A> struct Refuse<Name, R (*)(A..., ...)> {
	static R call(A..., ...) { return FakeFirmware::current().unmodelled<R>(Name); }
};

} // namespace

// At most one fake is live at a time. The Refuse entries reach it through this pointer, and it is
// null while no fake exists.
FakeFirmware *FakeFirmware::current_ = nullptr;

// Throws logic_error instead of returning a reference to nothing, both before any fake is built
// and after the live one is destroyed.
FakeFirmware &FakeFirmware::current()
{
	if (!current_)
		throw std::logic_error("no fake firmware is live");
	return *current_;
}

FakeFirmware::FakeFirmware() : FakeFirmware(Config{}) {}

FakeFirmware::FakeFirmware(const Config &config) : config_(config)
{
	// A second fake is refused here, before any setup, so the live one's current_ is never
	// overwritten.
	if (current_)
		throw std::logic_error("only one fake firmware may be live");
	// A descriptor size below EFI_MEMORY_DESCRIPTOR's size cannot be configured. The message
	// points the test at tamper() for producing such a map.
	if (config_.descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR))
		throw std::invalid_argument("descriptor size below 40 bytes: use tamper() for that");

	set_up_memory();
	set_up_tables();
	// current_ is published only after memory and tables are set up, so a throw from either leaves
	// it null. The handle, protocol and page steps below run with it already set.
	current_ = this;

	image_handle_ = create_handle();
	loaded_image_.Revision = 0x1000;
	loaded_image_.SystemTable = &system_table_;
	loaded_image_.ImageCodeType = EfiLoaderCode;
	loaded_image_.ImageDataType = EfiLoaderData;
	install_protocol(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image_);
	// The image itself: 16 pages of loader code that the loaded image describes.
	EFI_PHYSICAL_ADDRESS image = 0;
	// If the allocation fails, ImageBase and ImageSize keep their earlier values. On success the
	// image spans 16 × 4096 = 65536 bytes.
	if (take_pages(AllocateAnyPages, EfiLoaderCode, 16, &image) == EFI_SUCCESS) {
		loaded_image_.ImageBase = reinterpret_cast<void *>(static_cast<uintptr_t>(image));
		loaded_image_.ImageSize = 16 * EFI_PAGE_SIZE;
	}

	// ConOut and StdErr share one ConsoleOut model, so text written to either lands in the same
	// console() buffer.
	console_out_ = &add<ConsoleOut>(nullptr);
	system_table_.ConOut = &console_out_->protocol;
	system_table_.StdErr = &console_out_->protocol;
	system_table_.ConsoleOutHandle = console_out_->handle;
	system_table_.StandardErrorHandle = console_out_->handle;
	console_in_ = &add<ConsoleIn>(nullptr);
	system_table_.ConIn = &console_in_->protocol;
	system_table_.ConsoleInHandle = console_in_->handle;
}

FakeFirmware::~FakeFirmware()
{
	// Models are released while current_ still points at this fake, and the arena is unmapped only
	// after them.
	models_.clear();
	current_ = nullptr;
	if (arena_)
		munmap_arena();
}

void FakeFirmware::register_call(CallName call, CallKind kind)
{
	// Registering a name again overwrites its earlier kind. admit() looks names up in this map.
	call_kinds_[std::string(call)] = kind;
}

void FakeFirmware::set_up_tables()
{
	system_table_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
	// The revision packs the major version in the high 16 bits and the minor in the low bits: (2
	// << 16) | 70 = 0x20046.
	system_table_.Hdr.Revision = (2 << 16) | 70;
	system_table_.Hdr.HeaderSize = sizeof system_table_;
	system_table_.FirmwareVendor = vendor_.data();
	system_table_.FirmwareRevision = 0x10000;
	system_table_.BootServices = &boot_services_;
	system_table_.RuntimeServices = &runtime_services_;
	update_config_table_pointer();

	// Each slot either serves the call (bind) or answers that the fake does not model it
	// (refuse); both register the call's name with how it is treated after the exit.
	auto bind = [this]<const char *Name, auto Method>(auto &slot, CallKind kind) {
		// Serving slots point at a static entry made for this name and method pair.
		slot = &ServiceEntry<Name, Method>::call;
		register_call(Name, kind);
	};
	auto refuse = [this]<const char *Name>(auto &slot, CallKind kind) {
		// The slot's own function pointer type, taken from decltype(slot), selects one of the two
		// Refuse specialisations above.
		slot = &Refuse<Name, std::remove_reference_t<decltype(slot)>>::call;
		register_call(Name, kind);
	};
	using S = Service;
	using F = FakeFirmware;
	// The kind decides what admit() allows once ExitBootServices has been called.
	constexpr CallKind boot = CallKind::boot, memory = CallKind::memory;
	constexpr CallKind runtime = CallKind::runtime;

	EFI_BOOT_SERVICES &bs = boot_services_;
	bs.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
	bs.Hdr.HeaderSize = sizeof bs;
	bind.operator()<S::RaiseTPL, &F::raise_tpl>(bs.RaiseTPL, boot);
	bind.operator()<S::RestoreTPL, &F::restore_tpl>(bs.RestoreTPL, boot);
	bind.operator()<S::AllocatePages, &F::allocate_pages>(bs.AllocatePages, memory);
	bind.operator()<S::FreePages, &F::free_pages>(bs.FreePages, memory);
	bind.operator()<S::GetMemoryMap, &F::get_memory_map>(bs.GetMemoryMap, memory);
	bind.operator()<S::AllocatePool, &F::allocate_pool>(bs.AllocatePool, memory);
	bind.operator()<S::FreePool, &F::free_pool>(bs.FreePool, memory);
	bind.operator()<S::CreateEvent, &F::create_event>(bs.CreateEvent, boot);
	bind.operator()<S::SetTimer, &F::set_timer>(bs.SetTimer, boot);
	bind.operator()<S::WaitForEvent, &F::wait_for_event>(bs.WaitForEvent, boot);
	bind.operator()<S::SignalEvent, &F::signal_event>(bs.SignalEvent, boot);
	bind.operator()<S::CloseEvent, &F::close_event>(bs.CloseEvent, boot);
	bind.operator()<S::CheckEvent, &F::check_event>(bs.CheckEvent, boot);
	bind.operator()<S::InstallProtocolInterface, &F::install_protocol_interface>(
		bs.InstallProtocolInterface, boot);
	refuse.operator()<S::ReinstallProtocolInterface>(bs.ReinstallProtocolInterface, boot);
	refuse.operator()<S::UninstallProtocolInterface>(bs.UninstallProtocolInterface, boot);
	bind.operator()<S::HandleProtocol, &F::handle_protocol>(bs.HandleProtocol, boot);
	refuse.operator()<S::RegisterProtocolNotify>(bs.RegisterProtocolNotify, boot);
	bind.operator()<S::LocateHandle, &F::locate_handle>(bs.LocateHandle, boot);
	bind.operator()<S::LocateDevicePath, &F::locate_device_path>(bs.LocateDevicePath, boot);
	bind.operator()<S::InstallConfigurationTable, &F::install_configuration_table>(
		bs.InstallConfigurationTable, boot);
	refuse.operator()<S::LoadImage>(bs.LoadImage, boot);
	refuse.operator()<S::StartImage>(bs.StartImage, boot);
	refuse.operator()<S::Exit>(bs.Exit, boot);
	refuse.operator()<S::UnloadImage>(bs.UnloadImage, boot);
	// ExitBootServices is the only slot registered with CallKind::exit, which is what sets
	// exit_called_ in admit().
	bind.operator()<S::ExitBootServices, &F::exit_boot_services>(bs.ExitBootServices,
								       CallKind::exit);
	refuse.operator()<S::GetNextMonotonicCount>(bs.GetNextMonotonicCount, boot);
	bind.operator()<S::Stall, &F::stall>(bs.Stall, boot);
	refuse.operator()<S::SetWatchdogTimer>(bs.SetWatchdogTimer, boot);
	refuse.operator()<S::ConnectController>(bs.ConnectController, boot);
	bind.operator()<S::DisconnectController, &F::disconnect_controller>(bs.DisconnectController,
									     boot);
	bind.operator()<S::OpenProtocol, &F::open_protocol>(bs.OpenProtocol, boot);
	refuse.operator()<S::CloseProtocol>(bs.CloseProtocol, boot);
	refuse.operator()<S::OpenProtocolInformation>(bs.OpenProtocolInformation, boot);
	refuse.operator()<S::ProtocolsPerHandle>(bs.ProtocolsPerHandle, boot);
	bind.operator()<S::LocateHandleBuffer, &F::locate_handle_buffer>(bs.LocateHandleBuffer,
									   boot);
	bind.operator()<S::LocateProtocol, &F::locate_protocol>(bs.LocateProtocol, boot);
	refuse.operator()<S::InstallMultipleProtocolInterfaces>(
		bs.InstallMultipleProtocolInterfaces, boot);
	refuse.operator()<S::UninstallMultipleProtocolInterfaces>(
		bs.UninstallMultipleProtocolInterfaces, boot);
	refuse.operator()<S::CalculateCrc32>(bs.CalculateCrc32, boot);
	refuse.operator()<S::CopyMem>(bs.CopyMem, boot);
	refuse.operator()<S::SetMem>(bs.SetMem, boot);
	refuse.operator()<S::CreateEventEx>(bs.CreateEventEx, boot);

	// Every runtime slot is registered as runtime, which admit() never refuses.
	EFI_RUNTIME_SERVICES &rt = runtime_services_;
	rt.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
	rt.Hdr.HeaderSize = sizeof rt;
	refuse.operator()<S::GetTime>(rt.GetTime, runtime);
	refuse.operator()<S::SetTime>(rt.SetTime, runtime);
	refuse.operator()<S::GetWakeupTime>(rt.GetWakeupTime, runtime);
	refuse.operator()<S::SetWakeupTime>(rt.SetWakeupTime, runtime);
	bind.operator()<S::SetVirtualAddressMap, &F::set_virtual_address_map>(
		rt.SetVirtualAddressMap, runtime);
	refuse.operator()<S::ConvertPointer>(rt.ConvertPointer, runtime);
	bind.operator()<S::GetVariable, &F::get_variable>(rt.GetVariable, runtime);
	refuse.operator()<S::GetNextVariableName>(rt.GetNextVariableName, runtime);
	bind.operator()<S::SetVariable, &F::set_variable_service>(rt.SetVariable, runtime);
	refuse.operator()<S::GetNextHighMonotonicCount>(rt.GetNextHighMonotonicCount, runtime);
	refuse.operator()<S::ResetSystem>(rt.ResetSystem, runtime);
	refuse.operator()<S::UpdateCapsule>(rt.UpdateCapsule, runtime);
	refuse.operator()<S::QueryCapsuleCapabilities>(rt.QueryCapsuleCapabilities, runtime);
	refuse.operator()<S::QueryVariableInfo>(rt.QueryVariableInfo, runtime);
}

// ---- The common path of every call -------------------------------------------------------------

bool FakeFirmware::admit(CallName call)
{
	// Names not registered, such as protocol calls named with a dot, count as protocol calls and
	// are treated like boot services.
	auto it = call_kinds_.find(call);
	const CallKind kind = it == call_kinds_.end() ? CallKind::protocol : it->second;
	bool allowed = true;
	// Before any exit call everything is allowed. After a failed ExitBootServices only memory
	// calls and a retried exit pass. After a successful exit only runtime calls pass. A refused
	// call is recorded as misuse, and the result tells the caller not to serve it.
	if (kind != CallKind::runtime) {
		if (exited_)
			allowed = false;
		else if (exit_called_)
			allowed = kind == CallKind::memory || kind == CallKind::exit;
	}
	if (!allowed)
		note_misuse(std::string(call) + (exited_ ? " after ExitBootServices"
							 : " after a failed ExitBootServices"));
	// This is set after the check, so the first exit call is judged by the state before it. It is
	// set even when the call is refused.
	if (kind == CallKind::exit)
		exit_called_ = true;
	return allowed;
}

Fault *FakeFirmware::match(CallName call, const std::optional<EFI_GUID> &guid,
			   const Arguments &args, const Model *model)
{
	// The first fault whose count hits is returned. Every matching fault still has its counter
	// advanced, even after one has been chosen.
	Fault *chosen = nullptr;
	// Everything but the arguments, which only the call being served still has.
	auto matches = [](const Fault &fault, CallName name, const std::optional<EFI_GUID> &g,
			  const Model *m) {
		return fault.call_ == name && (!fault.guid_ || (g && *g == *fault.guid_)) &&
		       (!fault.instance_ || (m && fault.instance_(m)));
	};
	for (const auto &fault : faults_) {
		// The first time a fault is consulted, it counts the calls logged before it was planned.
		if (!fault->counted_) {
			// Calls before the plan are counted for nth(); with when() nth counts from
			// the plan (see Fault::when), so their arguments are not needed.
			for (size_t i = 0; i < fault->logged_before_; ++i)
				fault->seen_ +=
					matches(*fault, calls_[i].call, calls_[i].guid, calls_[i].model);
			fault->counted_ = true;
			// A count relative to the plan becomes an absolute one. For example, 2 earlier matches
			// and from_plan_ 1 give nth_ 3.
			if (fault->from_plan_)
				fault->nth_ = fault->seen_ + fault->from_plan_;
		}
		// A call that the when_ predicate rejects is neither counted nor chosen.
		if (!matches(*fault, call, guid, model) || (fault->when_ && !fault->when_(args)))
			continue;
		++fault->seen_;
		// nth_ 0 selects every matching call. Otherwise only the call whose running count equals
		// nth_ is selected.
		if (!chosen && (fault->nth_ == 0 || fault->nth_ == fault->seen_))
			chosen = fault.get();
	}
	return chosen;
}

void FakeFirmware::log(CallName call, EFI_STATUS status, const std::optional<EFI_GUID> &guid,
		       const Model *model)
{
	// The log feeds call_count() and the counting of earlier calls in match().
	calls_.push_back({std::string(call), status, guid, model});
}

void FakeFirmware::note_misuse(std::string what)
{
	misuse_.push_back(std::move(what));
}

size_t FakeFirmware::call_count(CallName call) const
{
	return std::count_if(calls_.begin(), calls_.end(),
			     [&](const CallRecord &r) { return r.call == call; });
}

Fault &FakeFirmware::fail(CallName call, EFI_STATUS status)
{
	// Names containing a dot are accepted without a check. Any other name must be a registered
	// service, so a misspelt one throws invalid_argument.
	if (call.find('.') == call.npos && !call_kinds_.count(call))
		throw std::invalid_argument("no service " + std::string(call));
	faults_.push_back(std::make_unique<Fault>(call, status));
	// The log length at planning time lets match() count the earlier calls later.
	faults_.back()->logged_before_ = calls_.size();
	return *faults_.back();
}

Fault &FakeFirmware::tamper(CallName call)
{
	// tamper() builds on fail(), then clears the status to force and sets runs_.
	Fault &fault = fail(call, EFI_SUCCESS);
	fault.status_.reset();
	fault.runs_ = true;
	return fault;
}

// ---- The running image -------------------------------------------------------------------------

void FakeFirmware::set_load_options(std::u16string_view units)
{
	// The options are copied into the fake's own buffer. Empty text gives a null pointer and size
	// 0, while "ab" gives 4 bytes.
	load_options_.assign(units.begin(), units.end());
	loaded_image_.LoadOptions = load_options_.empty() ? nullptr : load_options_.data();
	loaded_image_.LoadOptionsSize = static_cast<UINT32>(units.size() * sizeof(char16_t));
}

void FakeFirmware::set_load_options_raw(const void *data, uint32_t size)
{
	// Neither the data nor its size is copied or checked, so the caller's buffer must outlive its
	// use by the image.
	loaded_image_.LoadOptions = const_cast<void *>(data);
	loaded_image_.LoadOptionsSize = size;
}

void FakeFirmware::set_image_device(EFI_HANDLE device)
{
	loaded_image_.DeviceHandle = device;
}

void FakeFirmware::set_image_file_path(std::vector<uint8_t> path)
{
	image_file_path_ = std::move(path);
	// FilePath points into image_file_path_, which stays valid until the next call replaces the
	// vector.
	loaded_image_.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(image_file_path_.data());
}

// ---- Console and TPM ---------------------------------------------------------------------------

const std::u16string &FakeFirmware::console() const { return console_out_->text; }

const std::vector<std::u16string> &FakeFirmware::console_pieces() const
{
	return console_out_->pieces;
}

std::string FakeFirmware::console_text() const
{
	std::string text;
	for (char16_t unit : console()) {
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
	console_out_->text.clear();
	console_out_->pieces.clear();
}

void FakeFirmware::remove_console_in()
{
	// Clearing all three makes the console-in state look as if the firmware had none.
	system_table_.ConIn = nullptr;
	system_table_.ConsoleInHandle = nullptr;
	console_in_ = nullptr;
}

Tcg2 &FakeFirmware::enable_tcg2()
{
	tcg2_ = &add<Tcg2>(nullptr);
	return *tcg2_;
}

const std::vector<Measurement> &FakeFirmware::measurements() const
{
	static const std::vector<Measurement> none;
	// Without enable_tcg2(), a shared empty list is returned instead of a null reference.
	return tcg2_ ? tcg2_->measurements : none;
}

// ---- Helpers -----------------------------------------------------------------------------------

std::string guid_text(const EFI_GUID &g)
{
	char text[40];
	// The text is 8-4-4-4-12 hex digits, 36 characters in all. The first two data4 bytes form the
	// fourth group, and the 40-byte buffer holds the text and its terminator.
	std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
		      g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
		      g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
	return text;
}

std::optional<EFI_GUID> guid_from_text(std::u16string_view text)
{
	std::string ascii;
	for (char16_t c : text) {
		// Any unit above 0x7f rejects the whole text.
		if (c > 0x7f)
			return std::nullopt;
		ascii += static_cast<char>(c);
	}
	unsigned v[11];
	int used = 0;
	// %x accepts fewer digits than its width, so both the total length of 36 and %n reaching 36
	// are required for the whole text to be consumed. %n is not counted in the 11 fields.
	if (ascii.size() != 36 ||
	    std::sscanf(ascii.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%n", &v[0], &v[1], &v[2],
			&v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &used) != 11 ||
	    used != 36)
		return std::nullopt;
	EFI_GUID g{v[0], static_cast<UINT16>(v[1]), static_cast<UINT16>(v[2]), {}};
	for (int i = 0; i < 8; ++i)
		g.data4[i] = static_cast<UINT8>(v[3 + i]);
	return g;
}

std::vector<uint8_t> device_path(const std::vector<DevicePathNode> &nodes)
{
	std::vector<uint8_t> bytes;
	for (const auto &[type, subtype, data] : nodes) {
		// Each node's length includes its 4-byte header and is stored little-endian. For example,
		// 16 data bytes give length 20, written as bytes 20 and 0.
		const size_t length = 4 + data.size();
		bytes.insert(bytes.end(), {type, subtype, static_cast<uint8_t>(length & 0xff),
					   static_cast<uint8_t>(length >> 8)});
		bytes.insert(bytes.end(), data.begin(), data.end());
	}
	// The path always ends with a 4-byte end-of-entire-path node, even when nodes is empty.
	bytes.insert(bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
	return bytes;
}

std::vector<uint8_t> vendor_node_data(const EFI_GUID &guid)
{
	// The GUID's bytes are copied in their in-memory order.
	auto *p = reinterpret_cast<const uint8_t *>(&guid);
	return std::vector<uint8_t>(p, p + sizeof guid);
}

std::vector<uint8_t> file_path_node_data(std::u16string_view path)
{
	std::vector<uint8_t> bytes;
	for (char16_t c : path) {
		// Each UTF-16 unit is written low byte first, followed by a terminating zero unit, so "a"
		// becomes 61 00 00 00.
		bytes.push_back(c & 0xff);
		bytes.push_back(c >> 8);
	}
	bytes.insert(bytes.end(), {0, 0});
	return bytes;
}

} // namespace fakefw
