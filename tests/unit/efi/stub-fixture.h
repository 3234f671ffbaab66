// The frame of the EFI stub's host tests: a fresh fake firmware behind stub_system_table and the
// stub's static data back at its load values for every test; and what several tests share.
#ifndef KOVRA_EFI_STUB_FIXTURE_H
#define KOVRA_EFI_STUB_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakefw.h"
#include "memory-map.h"
#include "stub-data.h"

namespace efi_test {

// Sizes and marks the tests share.
constexpr uint32_t MiB = 1u << 20;
constexpr uint32_t PAGE = EFI_PAGE_SIZE;
constexpr uint32_t UNTOUCHED = 0xdeadbee0; // in an output the code must leave alone
constexpr uint32_t NO_LIMIT = 0xffffffff;  // an address limit that keeps nothing out

// Bytes that tell files and offsets apart.
std::vector<uint8_t> content(uint8_t seed, size_t size);
// The size bytes at address.
std::vector<uint8_t> bytes_at(uint32_t address, uint32_t size);

// A file system holding files (paths without a leading separator) on the device the image was
// loaded from.
fakefw::FileSystem &image_volume(fakefw::FakeFirmware &fw,
				 std::map<std::u16string, std::vector<uint8_t>> files);

// The descriptors of a map the stub read.
std::vector<EFI_MEMORY_DESCRIPTOR> descriptors_of(const efi_stub::boot_memory_map *map);

// The firmware refuses every removal of the table under guid (InstallConfigurationTable with
// that GUID and no table fails); installs under it go on working.
void refuse_table_removal(fakefw::FakeFirmware &fw, const EFI_GUID &guid);

// For Fault::when: the two LocateHandle calls of a handle lookup, the size probe (no buffer)
// and the call that fills the buffer.
bool handle_size_probe(const fakefw::Arguments &a);
bool fills_handle_buffer(const fakefw::Arguments &a);

// The stub's static data, which every test starts from as it was at load.
struct StubData {
	EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *text_to_device_path_cache;
	efi_stub::graphics_option_record graphics_option;
	int32_t stub_log_level;
	EFI_GUID display_info_guid;
	EFI_SYSTEM_TABLE *stub_system_table;
	EFI_GUID cpu_state_guid;
	cpu_state_table *cpu_state_table_ptr;
	uint8_t opt_nokaslr, opt_flag0, opt_noinitrd, opt_nochunk, opt_novamap, opt_disable_pci_dma;

	static StubData read();
	void write() const;
};

// The stub's static data as it was when the test program started: the values at load.
const StubData &stub_data_at_load();

class StubTest : public ::testing::Test {
protected:
	// A fixture of its own can give the firmware another memory layout.
	explicit StubTest(const fakefw::FakeFirmware::Config &config = {});
	void TearDown() override;

	// The stub's static data back at its load values, stub_system_table at this test's firmware.
	void restore_load_values();

	// Runs a part of the boot that ends in the decompressor when it succeeds: none when the
	// kernel was entered (FakeFirmware::kernel_entry() tells how), else the status returned.
	template <typename Boot> static std::optional<EFI_STATUS> until_kernel(Boot boot)
	{
		try {
			return boot();
		} catch (const fakefw::KernelEntered &) {
			return std::nullopt;
		}
	}

	// The console so far as 8-bit text (see FakeFirmware::console_text).
	std::string console() const { return fw.console_text(); }

	fakefw::FakeFirmware fw;
};

// The tree and exit step run to the decompressor's EFI entry, the CPU state at entry recorded
// first as the boot sequence does.
class TreeAndExitTest : public StubTest {
protected:
	explicit TreeAndExitTest(const fakefw::FakeFirmware::Config &config = {});

	static constexpr uint32_t image_addr = 0x40208000;

	// None when the kernel was entered; else the step's status.
	std::optional<EFI_STATUS> step(const char *cmdline = "");
};

// A firmware of a case's own, for tests that make a fresh one for each case, framed as StubTest
// frames its firmware: the stub's static data back at their load values and stub_system_table at
// it when it is made, and a test failure for each misuse it saw when it goes.
class CaseFirmware : public fakefw::FakeFirmware {
public:
	explicit CaseFirmware(const Config &config = {});
	~CaseFirmware();
};

// A copy of bytes that ends where readable memory ends: reading one byte past it faults. The
// copy may be changed in place.
class GuardedBytes {
public:
	GuardedBytes(const void *bytes, size_t size);
	explicit GuardedBytes(const std::vector<uint8_t> &bytes)
		: GuardedBytes(bytes.data(), bytes.size())
	{
	}
	~GuardedBytes();
	GuardedBytes(const GuardedBytes &) = delete;
	GuardedBytes &operator=(const GuardedBytes &) = delete;

	uint8_t *get() const { return start_; }

private:
	size_t mapped_;
	uint8_t *base_;
	uint8_t *start_;
};

// UTF-16 units that end where readable memory ends: reading one unit past them faults.
class GuardedUnits : GuardedBytes {
public:
	explicit GuardedUnits(std::u16string_view units)
		: GuardedBytes(units.data(), units.size() * sizeof(char16_t))
	{
	}

	const char16_t *get() const { return reinterpret_cast<const char16_t *>(GuardedBytes::get()); }
};

} // namespace efi_test

#endif
