/*
 * Keeps the stub's global data and the fake firmware in step for each test. StubData::read
 * snapshots every stub global once during static initialisation, and reset_stub_data writes that
 * snapshot back and then points stub_system_table at the current firmware. StubTest does this in
 * its constructor and turns the firmware's recorded misuse into test failures in TearDown.
 * CaseFirmware does the same at the start and end of its own lifetime. The other helpers build
 * test inputs: patterned bytes, file volumes, memory-map copies, fault rules and page-guarded
 * buffers.
 */
#include "stub-fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "cpu-state.h"
#include "device-tree.h"

using namespace efi_stub;

namespace efi_test {

StubData StubData::read()
{
	// This is aggregate initialisation in StubData's field order. A new field needs an entry in
	// the same position here and an assignment in write().
	return {efi_stub::text_to_device_path_cache, efi_stub::graphics_option,
		efi_stub::stub_log_level, KOVRA_EFI_DISPLAY_INFO_TABLE_GUID,
		efi_stub::stub_system_table, KOVRA_EFI_CPU_STATE_TABLE_GUID,
		efi_stub::cpu_state_table_ptr, efi_stub::opt_nokaslr, efi_stub::opt_flag0,
		efi_stub::opt_noinitrd, efi_stub::opt_nochunk, efi_stub::opt_novamap,
		efi_stub::opt_disable_pci_dma};
}

void StubData::write() const
{
	efi_stub::text_to_device_path_cache = this->text_to_device_path_cache;
	efi_stub::graphics_option = this->graphics_option;
	efi_stub::stub_log_level = this->stub_log_level;
	KOVRA_EFI_DISPLAY_INFO_TABLE_GUID = display_info_guid;
	efi_stub::stub_system_table = this->stub_system_table;
	KOVRA_EFI_CPU_STATE_TABLE_GUID = cpu_state_guid;
	efi_stub::cpu_state_table_ptr = this->cpu_state_table_ptr;
	efi_stub::opt_nokaslr = this->opt_nokaslr;
	efi_stub::opt_flag0 = this->opt_flag0;
	efi_stub::opt_noinitrd = this->opt_noinitrd;
	efi_stub::opt_nochunk = this->opt_nochunk;
	efi_stub::opt_novamap = this->opt_novamap;
	efi_stub::opt_disable_pci_dma = this->opt_disable_pci_dma;
}

namespace {

// Taken before any test runs: the stub's data is constant-initialised.
const StubData load_values = StubData::read();

} // namespace

const StubData &stub_data_at_load() { return load_values; }

namespace {

void reset_stub_data(fakefw::FakeFirmware &fw)
{
	load_values.write();
	// This assignment must follow write(), because the load value of stub_system_table is null and
	// would otherwise replace the firmware's table.
	efi_stub::stub_system_table = fw.system_table();
}

// A test failure for each misuse the firmware saw.
void report_misuse(const fakefw::FakeFirmware &fw)
{
	// ADD_FAILURE is non-fatal, so every recorded misuse is reported, not just the first.
	for (const std::string &what : fw.misuse())
		ADD_FAILURE() << "firmware misuse: " << what;
}

} // namespace

std::vector<uint8_t> content(uint8_t seed, size_t size)
{
	std::vector<uint8_t> bytes(size);
	for (size_t i = 0; i < size; ++i)
		bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
	return bytes;
}

std::vector<uint8_t> bytes_at(uint32_t address, uint32_t size)
{
	// The 32-bit value is used directly as a host pointer, so memory must be mapped at that
	// address.
	auto *p = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
	return std::vector<uint8_t>(p, p + size);
}

fakefw::FileSystem &image_volume(fakefw::FakeFirmware &fw,
				 std::map<std::u16string, std::vector<uint8_t>> files)
{
	fakefw::FileSystem &volume = fw.add<fakefw::FileSystem>(nullptr, std::move(files));
	// This makes the volume the device the loaded image came from.
	fw.set_image_device(volume.handle);
	return volume;
}

std::vector<EFI_MEMORY_DESCRIPTOR> descriptors_of(const boot_memory_map *map)
{
	std::vector<EFI_MEMORY_DESCRIPTOR> all;
	for (uint32_t i = 0; i < memory_map_entries(map); ++i)
		all.push_back(memory_map_descriptor(map, i));
	return all;
}

void refuse_table_removal(fakefw::FakeFirmware &fw, const EFI_GUID &guid)
{
	// The rule matches only this GUID and a null table pointer (argument 1), so installs under the
	// GUID still succeed.
	fw.fail(fakefw::Service::InstallConfigurationTable, EFI_DEVICE_ERROR)
		.guid(guid)
		.when([](const fakefw::Arguments &a) { return a.at<void *>(1) == nullptr; });
}

// Argument 4 is the handle buffer of LocateHandle.
bool handle_size_probe(const fakefw::Arguments &a) { return a.at<EFI_HANDLE *>(4) == nullptr; }
bool fills_handle_buffer(const fakefw::Arguments &a) { return a.at<EFI_HANDLE *>(4) != nullptr; }

StubTest::StubTest(const fakefw::FakeFirmware::Config &config) : fw(config)
{
	restore_load_values();
}

void StubTest::TearDown()
{
	report_misuse(fw);
}

void StubTest::restore_load_values()
{
	reset_stub_data(fw);
}

TreeAndExitTest::TreeAndExitTest(const fakefw::FakeFirmware::Config &config) : StubTest(config)
{
	// The entry CPU state is recorded once, before any step() runs.
	record_entry_cpu_state();
}

std::optional<EFI_STATUS> TreeAndExitTest::step(const char *cmdline)
{
	return until_kernel([&] {
		return prepare_fdt_and_exit_boot(fw.image_handle(), &fw.loaded_image(), image_addr,
						 cmdline);
	});
}

CaseFirmware::CaseFirmware(const Config &config) : FakeFirmware(config)
{
	// The base FakeFirmware is fully constructed at this point, so system_table() is valid for
	// reset_stub_data.
	reset_stub_data(*this);
}

CaseFirmware::~CaseFirmware()
{
	report_misuse(*this);
}

GuardedBytes::GuardedBytes(const void *bytes, size_t size)
{
	const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	// For example, with 4096-byte pages and size 5000, room is 8192 and 12288 bytes are mapped.
	// The data starts at base + 3192 and ends exactly at the guard page.
	const size_t room = (size + page - 1) / page * page;
	mapped_ = room + page;
	void *pages = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
			   -1, 0);
	if (pages == MAP_FAILED)
		throw std::runtime_error("no pages for guarded bytes");
	base_ = static_cast<uint8_t *>(pages);
	// The page after room becomes inaccessible, so the first byte past the copy faults. With size
	// 0, start_ is base_ and the only mapped page is the guard.
	mprotect(base_ + room, page, PROT_NONE);
	start_ = base_ + room - size;
	if (size)
		std::memcpy(start_, bytes, size);
}

GuardedBytes::~GuardedBytes()
{
	// This unmaps everything that was mapped, the guard page included.
	munmap(base_, mapped_);
}

} // namespace efi_test
