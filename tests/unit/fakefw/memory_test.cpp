// The fake's memory: several regions, holes, hot-pluggable and high memory, both map orders,
// runtime regions in the default map, and the placement rules of AllocatePages.
#include "fakefw.h"

#include <gtest/gtest.h>

#include "fake-helpers.h"

using namespace fakefw;
using fakefw_test::read_map;

namespace {

// Exercises memory layouts the fake can be configured with: several backed regions with holes
// between them, a hot-pluggable region, an unbacked region at 4 GiB, ascending and descending map
// order, and the default map with runtime regions first. several_regions supplies the shared
// layout, and region_start gives where each backed region landed in host memory. Allocation tests
// check where AllocatePages places pages for each allocation type, and that pool stays out of
// hot-pluggable memory. PAGE is the 4096-byte UEFI page size that every address here is computed
// in.
constexpr uint64_t PAGE = 4096;

// Builds the five-region layout used by most tests here; only the map order differs between
// callers, and the stride is 40 bytes.
FakeFirmware::Config several_regions(FakeFirmware::MapOrder order)
{
	FakeFirmware::Config config;
	// As the tests below bear out, the fifth field gives pages of hole before a region (one before
	// the hot-pluggable one, two before the next), and the fourth gives a fixed start, here 4 GiB,
	// outside host memory.
	config.regions = {
		{EfiRuntimeServicesData, 4, EFI_MEMORY_RUNTIME},
		{EfiConventionalMemory, 64},
		{EfiConventionalMemory, 32, EFI_MEMORY_HOT_PLUGGABLE, 0, 1},
		{EfiConventionalMemory, 128, 0, 0, 2},
		{EfiConventionalMemory, 256, 0, 0x100000000ull},
	};
	config.order = order;
	config.descriptor_size = 40;
	return config;
}

TEST(FakeMemory, DefaultMapHasRuntimeRegionsBeforeConventionalMemory)
{
	FakeFirmware fw;
	const std::vector<EFI_MEMORY_DESCRIPTOR> map = fw.memory_map();
	ASSERT_GE(map.size(), 3u);
	// In the default map, runtime code and then runtime data come before conventional memory, and
	// both carry EFI_MEMORY_RUNTIME.
	EXPECT_EQ(map[0].Type, EfiRuntimeServicesCode);
	EXPECT_EQ(map[1].Type, EfiRuntimeServicesData);
	EXPECT_EQ(map[0].Attribute & EFI_MEMORY_RUNTIME, EFI_MEMORY_RUNTIME);
	EXPECT_EQ(map[1].Attribute & EFI_MEMORY_RUNTIME, EFI_MEMORY_RUNTIME);
	EXPECT_EQ(map[2].Type, EfiConventionalMemory);
	EXPECT_EQ(fw.descriptor_size(), 48u);
	// The configuration-table array lies in runtime data, as the firmware's does.
	const auto array = reinterpret_cast<uintptr_t>(fw.system_table()->ConfigurationTable);
	// The configuration-table array starts exactly at the beginning of the runtime-data region.
	EXPECT_EQ(array, map[1].PhysicalStart);
}

TEST(FakeMemory, MapOrders)
{
	struct Case {
		FakeFirmware::MapOrder order;
		bool ascending;
	};
	for (const Case c : {Case{FakeFirmware::MapOrder::ascending, true},
			     Case{FakeFirmware::MapOrder::descending, false}}) {
		FakeFirmware fw(several_regions(c.order));
		const std::vector<EFI_MEMORY_DESCRIPTOR> map = fw.memory_map();
		ASSERT_GE(map.size(), 5u);
		// Each start is strictly greater than the previous one in ascending order, and strictly
		// smaller in descending order.
		for (size_t i = 1; i < map.size(); ++i)
			EXPECT_EQ(map[i - 1].PhysicalStart < map[i].PhysicalStart, c.ascending) << i;
		const EFI_MEMORY_DESCRIPTOR &highest = c.ascending ? map.back() : map.front();
		// The 4 GiB region is the highest, so it is last when ascending and first when descending.
		EXPECT_EQ(highest.PhysicalStart, 0x100000000ull);
		EXPECT_EQ(highest.NumberOfPages, 256u);

		// GetMemoryMap hands out the same order at the configured stride.
		UINTN key = 0, stride = 0;
		const std::vector<uint8_t> bytes = read_map(fw, &key, &stride);
		// The byte count is the descriptor count times the configured 40-byte stride.
		ASSERT_EQ(bytes.size(), map.size() * 40);
		for (size_t i = 0; i < map.size(); ++i) {
			auto *d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(bytes.data() + i * 40);
			EXPECT_EQ(d->PhysicalStart, map[i].PhysicalStart) << i;
		}
	}
}

TEST(FakeMemory, UBootLikeMap)
{
	FakeFirmware fw(FakeFirmware::uboot_like());
	const std::vector<EFI_MEMORY_DESCRIPTOR> map = fw.memory_map();
	EXPECT_EQ(fw.descriptor_size(), 40u);
	// The U-Boot-like layout uses a 40-byte stride and a descending map, so the lowest region,
	// runtime code, comes last.
	EXPECT_EQ(map.back().Type, EfiRuntimeServicesCode) << "the lowest region last";
	EXPECT_GT(map.front().PhysicalStart, map.back().PhysicalStart);
}

TEST(FakeMemory, BackedRegionsFollowEachOtherWithTheirHoles)
{
	FakeFirmware fw(several_regions(FakeFirmware::MapOrder::ascending));
	// No hole separates the four runtime pages from the low conventional region.
	EXPECT_EQ(fw.region_start(1), fw.region_start(0) + 4 * PAGE);
	// Each later start skips the previous region's pages plus that region's hole.
	EXPECT_EQ(fw.region_start(2), fw.region_start(1) + 64 * PAGE + PAGE) << "a one-page hole";
	EXPECT_EQ(fw.region_start(3), fw.region_start(2) + 32 * PAGE + 2 * PAGE);
	// A hole is not in the map.
	for (const EFI_MEMORY_DESCRIPTOR &d : fw.memory_map())
		EXPECT_FALSE(d.PhysicalStart <= fw.region_start(2) - PAGE &&
			     fw.region_start(2) - PAGE < d.PhysicalStart + d.NumberOfPages * PAGE);
}

TEST(FakeMemory, WhereEachAllocationTypeTakesPages)
{
	FakeFirmware fw(several_regions(FakeFirmware::MapOrder::descending));
	EFI_BOOT_SERVICES *bs = fw.boot_services();
	const EFI_PHYSICAL_ADDRESS low = fw.region_start(1), hot = fw.region_start(2),
				   top = fw.region_start(3);
	const EFI_PHYSICAL_ADDRESS image = reinterpret_cast<uintptr_t>(fw.loaded_image().ImageBase);
	// The 4 GiB region has no host memory, so the image goes at the top of region 3, the highest
	// backed region, taking its last 16 pages.
	EXPECT_EQ(image, top + 128 * PAGE - 16 * PAGE) << "the image at the top of backed memory";

	struct Case {
		const char *what;
		EFI_ALLOCATE_TYPE type;
		UINTN pages;
		EFI_PHYSICAL_ADDRESS address;
		EFI_STATUS status;
		EFI_PHYSICAL_ADDRESS expected;
	};
	// The cases run in order and build on each other: each top-down allocation lands one step
	// below the previous one, starting just under the image. The all-ones limit shows that the
	// unbacked 4 GiB memory is never picked. For low + 10 pages + 5, a page at low + 10 pages
	// would end past the limit, so the highest page that fits starts at low + 9 pages. The "taken"
	// case hits the four pages allocated at hot + 8 pages just before it.
	const Case cases[] = {
		{"any pages: the highest backed ones", AllocateAnyPages, 2, 0, EFI_SUCCESS,
		 image - 2 * PAGE},
		{"all-ones limit", AllocateMaxAddress, 1, ~0ull, EFI_SUCCESS, image - 3 * PAGE},
		{"4 GiB - 1 limit", AllocateMaxAddress, 1, 0xffffffffull, EFI_SUCCESS, image - 4 * PAGE},
		{"limit inside the low region: the page below it", AllocateMaxAddress, 1,
		 low + 10 * PAGE + 5, EFI_SUCCESS, low + 9 * PAGE},
		{"limit on a page boundary: the page ends at or below it", AllocateMaxAddress, 1,
		 low + 20 * PAGE, EFI_SUCCESS, low + 19 * PAGE},
		{"limit below all memory", AllocateMaxAddress, 1, low - 1, EFI_OUT_OF_RESOURCES, 0},
		{"hot-pluggable: only when asked for by address", AllocateAddress, 4, hot + 8 * PAGE,
		 EFI_SUCCESS, hot + 8 * PAGE},
		{"at 4 GiB: no host memory, but the map has it", AllocateAddress, 16, 0x100000000ull,
		 EFI_SUCCESS, 0x100000000ull},
		{"taken", AllocateAddress, 1, hot + 9 * PAGE, EFI_NOT_FOUND, 0},
		{"in a hole", AllocateAddress, 1, hot - PAGE, EFI_NOT_FOUND, 0},
		{"runtime data is not free", AllocateAddress, 1, fw.region_start(0), EFI_NOT_FOUND, 0},
		{"unaligned", AllocateAddress, 1, low + 1, EFI_INVALID_PARAMETER, 0},
	};
	for (const Case &c : cases) {
		EFI_PHYSICAL_ADDRESS address = c.address;
		EXPECT_EQ(bs->AllocatePages(c.type, EfiLoaderData, c.pages, &address), c.status) << c.what;
		// Only successful cases have a meaningful address to compare.
		if (c.status == EFI_SUCCESS) {
			EXPECT_EQ(address, c.expected) << c.what;
		}
	}
	// Pool never comes from hot-pluggable memory, whatever else is taken.
	void *block = nullptr;
	ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 100, &block), EFI_SUCCESS);
	const auto at = reinterpret_cast<uintptr_t>(block);
	// Pool must come from non-hot-pluggable memory, even though the hot-pluggable region still has
	// free pages.
	EXPECT_FALSE(hot <= at && at < hot + 32 * PAGE);
	EXPECT_TRUE(fw.misuse().empty());
}

TEST(FakeMemory, FreedPagesReturnToTheMapAndMerge)
{
	FakeFirmware fw(several_regions(FakeFirmware::MapOrder::ascending));
	const size_t descriptors = fw.memory_map().size();
	EFI_PHYSICAL_ADDRESS address = fw.region_start(1) + 8 * PAGE;
	ASSERT_EQ(fw.boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, 4, &address),
		  EFI_SUCCESS);
	// Four pages taken from the middle of a region split it into free, loader-data and free
	// entries.
	EXPECT_EQ(fw.memory_map().size(), descriptors + 2) << "the region is split in three";
	ASSERT_EQ(fw.page_allocations().size(), 1u);
	// Each page allocation records the memory type it was given.
	EXPECT_EQ(fw.page_allocations()[0].type, EfiLoaderData);
	ASSERT_EQ(fw.boot_services()->FreePages(address, 4), EFI_SUCCESS);
	// Freeing the four pages merges the three pieces back into one entry.
	EXPECT_EQ(fw.memory_map().size(), descriptors);
	EXPECT_EQ(fw.page_allocations_in_use(), 0u);
}

} // namespace
