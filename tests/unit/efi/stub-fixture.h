// The frame of the EFI stub's host tests: a fresh fake firmware behind stub_system_table and the
// stub's static data back at its load values for every test.
#ifndef KOVRA_EFI_STUB_FIXTURE_H
#define KOVRA_EFI_STUB_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake-firmware.h"
#include "stub-data.h"

namespace efi_test {

// The stub's static data as it was when the test program started: the values at load.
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
extern const StubData load_values;

class StubTest : public ::testing::Test {
protected:
	StubTest();
	void TearDown() override;

	// The console so far as 8-bit text (see FakeFirmware::console_text).
	std::string console() const { return fw.console_text(); }

	fakefw::FakeFirmware fw;
};

// Bytes of a text, for comparing output that is not plain ASCII.
std::vector<uint8_t> bytes(const std::string &text);

} // namespace efi_test

#endif
