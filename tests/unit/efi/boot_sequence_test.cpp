// The boot sequence: its order, the runtime-properties check and the memory-reservation table.
#include "boot-sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "cpu-state.h"
#include "display-info.h"
#include "initrd.h"
#include "memory-map.h"
#include "random-seed.h"
#include "stub-fixture.h"
#include "tpm-event-log.h"

using namespace efi_stub;
using fakefw::Service;

namespace {

class BootSequence : public efi_test::StubTest {
protected:
	// None when the kernel was entered; else the sequence's status.
	std::optional<EFI_STATUS> run(uint32_t image_addr = 0x40208000)
	{
		return until_kernel([&] {
			return stub_boot_sequence(fw.image_handle(), &fw.loaded_image(), image_addr, "");
		});
	}
	std::vector<std::string> installed_tables() const
	{
		std::vector<std::string> guids;
		for (const fakefw::CallRecord &call : fw.calls())
			if (call.call == Service::InstallConfigurationTable && call.guid)
				guids.push_back(fakefw::guid_text(*call.guid));
		return guids;
	}
	const std::string cpu_state = fakefw::guid_text(KOVRA_EFI_CPU_STATE_TABLE_GUID);
	const std::string memreserve = fakefw::guid_text(KOVRA_EFI_MEMRESERVE_CONFIG_TABLE_GUID);
	const std::string memory_map = fakefw::guid_text(KOVRA_EFI_MEMORY_MAP_TABLE_GUID);
	const std::string initrd = fakefw::guid_text(KOVRA_EFI_INITRD_MEDIA_GUID);
};

TEST_F(BootSequence, StepsInOrderToTheKernel)
{
	ASSERT_EQ(run(), std::nullopt);
	EXPECT_EQ(installed_tables(), (std::vector<std::string>{cpu_state, memreserve, memory_map}));
	const auto *record = static_cast<const memreserve_table *>(
		fw.config_table(KOVRA_EFI_MEMRESERVE_CONFIG_TABLE_GUID));
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->size, 0u);
	EXPECT_EQ(record->count, 0u);
	EXPECT_EQ(record->next, 0u);
	EXPECT_EQ(fw.pool_block(record)->type, EfiLoaderData);
}

TEST_F(BootSequence, TheInitrdComesBeforeTheMemoryReservation)
{
	fakefw::LoadFile2::offer(fw, KOVRA_EFI_INITRD_MEDIA_GUID, {1, 2, 3});
	ASSERT_EQ(run(0xe0008000), std::nullopt); // the initrd may lie anywhere below 4 GiB
	EXPECT_EQ(installed_tables(),
		  (std::vector<std::string>{cpu_state, initrd, memreserve, memory_map}));
}

// The initrd lies below the kernel's address rounded down to 4 MiB plus 512 MiB (the fake's
// memory lies above 512 MiB), and a kernel high in memory leaves no limit below 4 GiB instead
// of a limit that wrapped.
class InitrdLimit : public BootSequence,
		    public ::testing::WithParamInterface<std::pair<uint32_t, bool>> {};

TEST_P(InitrdLimit, FollowsTheKernel)
{
	const auto [image_addr, installed] = GetParam();
	ASSERT_GT(fw.arena_start(), 0x20000000u);
	fakefw::LoadFile2::offer(fw, KOVRA_EFI_INITRD_MEDIA_GUID, {1, 2, 3});
	ASSERT_EQ(run(image_addr), std::nullopt);
	EXPECT_EQ(fw.config_table(KOVRA_EFI_INITRD_MEDIA_GUID) != nullptr, installed);
}

INSTANTIATE_TEST_SUITE_P(Kernels, InitrdLimit,
			 ::testing::Values(std::pair<uint32_t, bool>{0x00008000, false},
					   std::pair<uint32_t, bool>{0xe0008000, true}));

// The TPM event log is copied before the initrd is loaded, the seed gathered after it.
TEST_F(BootSequence, TpmEventLogInitrdRandomSeed)
{
	fakefw::LoadFile2::offer(fw, KOVRA_EFI_INITRD_MEDIA_GUID, {1, 2, 3});
	fw.enable_tcg2().set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2,
				 fakefw::Tcg2::event1(0, 8, {1, 2, 3}), 0);
	fw.add<fakefw::Rng>(nullptr);
	ASSERT_EQ(run(0xe0008000), std::nullopt);
	EXPECT_EQ(installed_tables(),
		  (std::vector<std::string>{cpu_state,
					    fakefw::guid_text(KOVRA_EFI_EVENT_LOG_TABLE_GUID), initrd,
					    fakefw::guid_text(KOVRA_EFI_SEED_TABLE_GUID), memreserve,
					    memory_map}));
}

TEST_F(BootSequence, RefusedProcessorEndsIt)
{
	fw.cpu().id_mmfr0 = 0x10201103; // no large physical addresses
	EXPECT_EQ(run(), EFI_UNSUPPORTED);
	EXPECT_EQ(installed_tables(), (std::vector<std::string>{cpu_state, cpu_state}))
		<< "installed and removed again; no later step";
	EXPECT_EQ(fw.call_count(Service::GetMemoryMap), 0u);
}

TEST_F(BootSequence, MemreserveTableCannotBeAllocated)
{
	// The allocation right after the CPU-state table is installed is the record's.
	fw.tamper(Service::InstallConfigurationTable)
		.guid(KOVRA_EFI_CPU_STATE_TABLE_GUID)
		.out([this](const fakefw::Arguments &) {
			fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES).next();
		});
	ASSERT_EQ(run(), std::nullopt) << "the boot goes on";
	EXPECT_EQ(fw.config_table(KOVRA_EFI_MEMRESERVE_CONFIG_TABLE_GUID), nullptr);
	EXPECT_NE(console().find("EFI stub: ERROR: Failed to allocate memreserve entry!\r\n"),
		  std::string::npos);
}

TEST_F(BootSequence, MemreserveTableCannotBeInstalled)
{
	fw.fail(Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES)
		.guid(KOVRA_EFI_MEMRESERVE_CONFIG_TABLE_GUID);
	ASSERT_EQ(run(), std::nullopt) << "the boot goes on";
	EXPECT_NE(console().find("EFI stub: ERROR: Failed to install memreserve config table!\r\n"),
		  std::string::npos);
}

// The firmware's list of runtime services it supports (14 bits; none: all of them) decides
// whether the runtime regions get a virtual map.
struct PropertiesCase {
	const char *what;
	std::optional<uint32_t> supported;
	bool virtual_map;
};

void PrintTo(const PropertiesCase &c, std::ostream *out) { *out << c.what; }

class RuntimeProperties : public BootSequence,
			  public ::testing::WithParamInterface<PropertiesCase> {};

TEST_P(RuntimeProperties, DecideTheVirtualMap)
{
	const PropertiesCase &c = GetParam();
	EFI_RT_PROPERTIES_TABLE table{1, sizeof table, c.supported.value_or(0)};
	if (c.supported)
		fw.add_config_table(EFI_RT_PROPERTIES_TABLE_GUID, &table);
	ASSERT_EQ(run(), std::nullopt);
	EXPECT_EQ(fw.call_count(Service::SetVirtualAddressMap), c.virtual_map ? 1u : 0u);
	EXPECT_EQ(opt_novamap, c.virtual_map ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
	Cases, RuntimeProperties,
	::testing::Values(PropertiesCase{"no table", std::nullopt, true},
			  PropertiesCase{"all services", 0x3fff, true},
			  PropertiesCase{"only the virtual map", 0x80, true},
			  PropertiesCase{"all but the virtual map", 0x3f7f, false},
			  PropertiesCase{"bits above the fourteen do not count", 0xffffc07f, false}));

// The graphics step: with an adapter the display information table is installed after the CPU
// state and kept for the kernel. A failed boot removes it, unless ExitBootServices has been
// called: after that only the memory services may be used (the fixture fails a test on any other
// call), and the block stays where the table points.
struct DisplayCase {
	const char *what;
	std::optional<fakefw::CallName> failing;
	std::optional<EFI_STATUS> result; // none: the kernel was entered
	bool table_kept;
};

void PrintTo(const DisplayCase &c, std::ostream *out) { *out << c.what; }

class DisplayInformation : public BootSequence,
			   public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayInformation, TableForTheKernel)
{
	const DisplayCase &c = GetParam();
	fw.add<fakefw::GraphicsOutput>(nullptr,
				       std::vector{fakefw::GraphicsOutput::mode(800, 600)});
	if (c.failing)
		fw.fail(*c.failing, EFI_INVALID_PARAMETER);
	EXPECT_EQ(run(), c.result);
	const std::vector<std::string> tables = installed_tables();
	ASSERT_GE(tables.size(), 3u);
	EXPECT_EQ(tables[0], cpu_state);
	EXPECT_EQ(tables[1], fakefw::guid_text(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID));
	EXPECT_EQ(tables[2], memreserve);
	const auto *block = static_cast<const uint8_t *>(
		fw.config_table(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID));
	if (c.table_kept) {
		ASSERT_NE(block, nullptr);
		EXPECT_EQ(block[0x12] | block[0x13] << 8, 800) << "filled";
		EXPECT_TRUE(fw.pool_block(block));
	} else {
		EXPECT_EQ(block, nullptr);
		EXPECT_EQ(std::count(tables.begin(), tables.end(),
				     fakefw::guid_text(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID)),
			  2) << "installed, then removed";
	}
}

INSTANTIATE_TEST_SUITE_P(
	Cases, DisplayInformation,
	::testing::Values(DisplayCase{"to the kernel", std::nullopt, std::nullopt, true},
			  DisplayCase{"no pages for the tree", Service::AllocatePages,
				      EFI_LOAD_ERROR, false},
			  DisplayCase{"the exit fails", Service::ExitBootServices, EFI_LOAD_ERROR,
				      true}));

} // namespace
