// The stub's static data at load: what every boot starts from.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "stub-fixture.h"

using namespace efi_stub;

namespace efi_test {

namespace {

TEST(StubData, LoadValues)
{
	const StubData &at_load = stub_data_at_load();
	EXPECT_EQ(at_load.stub_log_level, 7);
	EXPECT_EQ(at_load.opt_nokaslr, 1);
	EXPECT_EQ(at_load.text_to_device_path_cache, nullptr);
	EXPECT_EQ(at_load.stub_system_table, nullptr);
	EXPECT_EQ(at_load.cpu_state_table_ptr, nullptr);
	EXPECT_EQ(at_load.graphics_option.kind, GRAPHICS_OPTION_NONE);
	for (uint8_t flag : {at_load.opt_flag0, at_load.opt_noinitrd, at_load.opt_nochunk,
			     at_load.opt_novamap, at_load.opt_disable_pci_dma})
		EXPECT_EQ(flag, 0);
	EXPECT_EQ(fakefw::guid_text(at_load.display_info_guid),
		  "E03FC20A-85DC-406E-B90E-4AB502371D95");
	EXPECT_EQ(fakefw::guid_text(at_load.cpu_state_guid),
		  "EF79E4AA-3C3D-4989-B902-07A943E550D2");
	// In memory: the first field little-endian, then the bytes in order.
	const auto *raw = reinterpret_cast<const uint8_t *>(&at_load.display_info_guid);
	EXPECT_EQ(std::vector<uint8_t>(raw, raw + 16),
		  (std::vector<uint8_t>{0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40, 0xb9, 0x0e,
					0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}));
}

} // namespace

} // namespace efi_test
