// Leaving boot services: what stays callable, a stale key made real, and the checks of
// SetVirtualAddressMap.
#include "fakefw.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fake-helpers.h"

using namespace fakefw;
using fakefw_test::read_map;
using fakefw_test::TEST_GUID;

namespace {

// Which calls go through after a failed and after a successful ExitBootServices.
TEST(FakeExit, OnlyMemoryServicesAfterAnExitCall)
{
	// Each case says whether the call should be served after a failed exit (after_failed_exit) and
	// after a successful one (after_exit).
	struct Case {
		const char *what;
		bool after_failed_exit;
		bool after_exit;
		EFI_STATUS (*call)(FakeFirmware &);
	};
	const Case cases[] = {
		{"GetMemoryMap", true, false,
		 [](FakeFirmware &fw) {
			 UINTN size = 0, key, stride;
			 UINT32 version;
			 return fw.boot_services()->GetMemoryMap(&size, nullptr, &key, &stride, &version);
		 }},
		{"AllocatePool and FreePool", true, false,
		 [](FakeFirmware &fw) {
			 void *block = nullptr;
			 EFI_STATUS status = fw.boot_services()->AllocatePool(EfiLoaderData, 8, &block);
			 // The pool is freed at once, so this case checks that both services are open.
			 return status == EFI_SUCCESS ? fw.boot_services()->FreePool(block) : status;
		 }},
		{"HandleProtocol", false, false,
		 [](FakeFirmware &fw) {
			 void *found;
			 return fw.boot_services()->HandleProtocol(
				 fw.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &found);
		 }},
		{"InstallConfigurationTable", false, false,
		 [](FakeFirmware &fw) {
			 // Static, so the pointer would stay valid if the install were wrongly accepted.
			 static int table;
			 return fw.boot_services()->InstallConfigurationTable(&TEST_GUID, &table);
		 }},
		{"ConOut.OutputString", false, false,
		 [](FakeFirmware &fw) {
			 EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = fw.system_table()->ConOut;
			 return out->OutputString(out, u"x");
		 }},
		{"Tcg2.HashLogExtendEvent", false, false,
		 [](FakeFirmware &fw) {
			 EFI_TCG2_PROTOCOL *tcg2 = &fw.models<Tcg2>().front()->protocol;
			 // EFI_TCG2_EVENT begins with its Size field, so the first byte sets the event's size
			 // to 18, the array's length, on a little-endian host.
			 uint8_t record[18] = {18};
			 return tcg2->HashLogExtendEvent(tcg2, 0, 0, 0,
							 reinterpret_cast<EFI_TCG2_EVENT *>(record));
		 }},
		{"GetVariable", true, true,
		 [](FakeFirmware &fw) {
			 // Variable V holds one byte, so a one-byte buffer lets the read succeed whenever
			 // runtime services are served.
			 UINTN size = 1;
			 uint8_t byte;
			 return fw.runtime_services()->GetVariable(u"V", &TEST_GUID, nullptr, &size, &byte);
		 }},
	};
	for (const Case &c : cases) {
		for (bool succeed : {false, true}) {
			FakeFirmware fw;
			fw.enable_tcg2();
			fw.set_variable(u"V", TEST_GUID, 7, {1});
			EFI_BOOT_SERVICES *bs = fw.boot_services();
			// A key one past the current one makes the exit fail. The fake still records that
			// ExitBootServices was called, which narrows what may be called next.
			ASSERT_EQ(bs->ExitBootServices(fw.image_handle(), fw.map_key() + 1),
				  EFI_INVALID_PARAMETER);
			EXPECT_TRUE(fw.exit_boot_services_called());
			if (succeed) {
				ASSERT_EQ(bs->ExitBootServices(fw.image_handle(), fw.map_key()), EFI_SUCCESS);
			}
			const bool allowed = succeed ? c.after_exit : c.after_failed_exit;
			EFI_STATUS status = c.call(fw);
			// A GetMemoryMap probe with a zero size answers EFI_BUFFER_TOO_SMALL, so that status
			// counts as served too.
			EXPECT_EQ(status == EFI_SUCCESS || status == EFI_BUFFER_TOO_SMALL, allowed)
				<< c.what << (succeed ? " after the exit" : " after a failed exit");
			// Each refused call leaves exactly one misuse entry, and each served call leaves none.
			EXPECT_EQ(fw.misuse().empty(), allowed) << c.what;
		}
	}
}

TEST(FakeExit, StaleKeyMadeRealInsideTheCall)
{
	FakeFirmware fw;
	// The fake changes the memory map inside the exit call itself, after the key has been checked
	// as current, so the key read here goes stale during the call.
	fw.change_map_during_exit(1);
	UINTN key = 0;
	const std::vector<uint8_t> before = read_map(fw, &key);
	EXPECT_EQ(fw.boot_services()->ExitBootServices(fw.image_handle(), key), EFI_INVALID_PARAMETER)
		<< "the key was current when the call began";
	UINTN new_key = 0;
	const std::vector<uint8_t> after = read_map(fw, &new_key);
	EXPECT_NE(new_key, key);
	EXPECT_GT(after.size(), before.size()) << "the firmware's allocation split a region";
	// A retry with the key from a fresh map succeeds, and retrying after that failure is not a
	// misuse.
	EXPECT_EQ(fw.boot_services()->ExitBootServices(fw.image_handle(), new_key), EFI_SUCCESS);
	EXPECT_TRUE(fw.misuse().empty());
}

// A map for SetVirtualAddressMap: the runtime descriptors of the current map with virtual
// addresses, at the firmware's stride.
std::vector<uint8_t> runtime_map(FakeFirmware &fw, UINTN stride)
{
	std::vector<uint8_t> map;
	// Virtual addresses are handed out one after another from 0x20000000, each region moving the
	// next start on by its page count.
	EFI_VIRTUAL_ADDRESS virt = 0x20000000;
	for (EFI_MEMORY_DESCRIPTOR d : fw.memory_map()) {
		if (!(d.Attribute & EFI_MEMORY_RUNTIME))
			continue;
		d.VirtualStart = virt;
		virt += d.NumberOfPages * EFI_PAGE_SIZE;
		// Each descriptor is copied into a zeroed block of the firmware's stride, so any bytes
		// past the structure are zero.
		std::vector<uint8_t> bytes(stride);
		std::memcpy(bytes.data(), &d, sizeof d);
		map.insert(map.end(), bytes.begin(), bytes.end());
	}
	return map;
}

TEST(FakeExit, SetVirtualAddressMapChecks)
{
	struct Case {
		const char *what;
		void (*change)(std::vector<uint8_t> &map, UINTN &size, UINTN &stride, UINT32 &version);
		EFI_STATUS status;
	};
	const Case cases[] = {
		{"as the firmware expects it", [](auto &, UINTN &, UINTN &, UINT32 &) {}, EFI_SUCCESS},
		{"another version", [](auto &, UINTN &, UINTN &, UINT32 &v) { v = 2; },
		 EFI_INCOMPATIBLE_VERSION},
		{"the structure's size as the stride",
		 [](auto &map, UINTN &size, UINTN &stride, UINT32 &) {
			 // Rewrites the map at 40-byte spacing, the size of EFI_MEMORY_DESCRIPTOR. The fake
			 // expects its own stride, so the call is rejected.
			 std::vector<uint8_t> packed;
			 for (size_t off = 0; off < size; off += stride)
				 packed.insert(packed.end(), map.begin() + off, map.begin() + off + 40);
			 map = packed;
			 size = packed.size();
			 stride = 40;
		 },
		 EFI_INVALID_PARAMETER},
		{"a size that is not whole descriptors", [](auto &, UINTN &size, UINTN &, UINT32 &) { size -= 8; },
		 EFI_INVALID_PARAMETER},
		{"one runtime region left out", [](auto &, UINTN &size, UINTN &stride, UINT32 &) { size -= stride; },
		 EFI_NO_MAPPING},
		{"a runtime region twice",
		 [](auto &map, UINTN &size, UINTN &stride, UINT32 &) {
			 // The first runtime descriptor is appended again, so one region appears twice.
			 map.insert(map.end(), map.begin(), map.begin() + stride);
			 size += stride;
		 },
		 EFI_INVALID_PARAMETER},
		{"a descriptor without the runtime bit",
		 [](auto &map, UINTN &, UINTN &, UINT32 &) {
			 reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data())->Attribute = 0;
		 },
		 EFI_INVALID_PARAMETER},
		{"a region the map does not have",
		 [](auto &map, UINTN &, UINTN &, UINT32 &) {
			 // Moving the start by one page makes the descriptor name memory that the fake's map
			 // does not have.
			 reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data())->PhysicalStart += 4096;
		 },
		 EFI_INVALID_PARAMETER},
	};
	for (const Case &c : cases) {
		FakeFirmware fw;
		int table = 0;
		// Installing a table gives the system table a configuration-table pointer that a
		// successful call must convert.
		fw.add_config_table(TEST_GUID, &table);
		EFI_CONFIGURATION_TABLE *physical = fw.system_table()->ConfigurationTable;
		UINTN stride = fw.descriptor_size();
		std::vector<uint8_t> map = runtime_map(fw, stride);
		UINTN size = map.size();
		UINT32 version = EFI_MEMORY_DESCRIPTOR_VERSION;
		// The map is changed before the exit. It is a local copy, so the map key passed to
		// ExitBootServices is not affected.
		c.change(map, size, stride, version);

		ASSERT_EQ(fw.boot_services()->ExitBootServices(fw.image_handle(), fw.map_key()),
			  EFI_SUCCESS);
		EFI_RUNTIME_SERVICES *rt = fw.runtime_services();
		EXPECT_EQ(rt->SetVirtualAddressMap(size, stride, version,
						   reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data())),
			  c.status)
			<< c.what;
		EXPECT_EQ(fw.virtual_map().has_value(), c.status == EFI_SUCCESS) << c.what;
		if (c.status != EFI_SUCCESS) {
			// A rejected map converts nothing.
			EXPECT_EQ(fw.system_table()->ConfigurationTable, physical) << c.what;
			continue;
		}
		// Runtime data (the second region) begins at 0x20000000 + 16 pages.
		EXPECT_EQ(reinterpret_cast<uintptr_t>(fw.system_table()->ConfigurationTable),
			  0x20000000u + 16 * 4096)
			<< "the configuration-table pointer is converted";
		EXPECT_EQ(fw.config_table(TEST_GUID), &table);
		// A repeated call is refused with EFI_UNSUPPORTED, even with the same map that just
		// succeeded.
		EXPECT_EQ(rt->SetVirtualAddressMap(size, stride, version,
						   reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data())),
			  EFI_UNSUPPORTED)
			<< "only once";
		EXPECT_TRUE(fw.misuse().empty());
	}
}

TEST(FakeExit, SetVirtualAddressMapNeedsTheExitAndMayBeEmptyWithoutRuntimeRegions)
{
	{
		FakeFirmware fw;
		// Before ExitBootServices the call is refused with EFI_UNSUPPORTED and recorded as a
		// misuse, even with an empty map.
		EXPECT_EQ(fw.runtime_services()->SetVirtualAddressMap(0, 48, 1, nullptr), EFI_UNSUPPORTED);
		EXPECT_EQ(fw.misuse().size(), 1u) << "before ExitBootServices";
	}
	{
		// A single ordinary region leaves no runtime regions, so a zero-size map with a null
		// pointer covers them all and succeeds.
		FakeFirmware fw(FakeFirmware::one_region(1u << 20));
		ASSERT_EQ(fw.boot_services()->ExitBootServices(fw.image_handle(), fw.map_key()),
			  EFI_SUCCESS);
		EXPECT_EQ(fw.runtime_services()->SetVirtualAddressMap(0, 48, 1, nullptr), EFI_SUCCESS);
		EXPECT_TRUE(fw.virtual_map()->empty());
	}
}

TEST(FakeExit, RegistersAfterTheExit)
{
	FakeFirmware fw;
	CpuRegisters later = fw.cpu();
	// Only the copy is changed. The fake's current registers stay as they were until an exit
	// succeeds.
	later.sctlr &= ~1u;
	fw.cpu_after_exit = later;
	const uint32_t before = fw.cpu().sctlr;
	ASSERT_EQ(fw.boot_services()->ExitBootServices(fw.image_handle(), fw.map_key() + 1),
		  EFI_INVALID_PARAMETER);
	// The failed exit leaves cpu_after_exit unapplied.
	EXPECT_EQ(fw.cpu().sctlr, before) << "a failed exit changes nothing";
	ASSERT_EQ(fw.boot_services()->ExitBootServices(fw.image_handle(), fw.map_key()), EFI_SUCCESS);
	EXPECT_EQ(fw.cpu().sctlr, later.sctlr);
}

} // namespace
