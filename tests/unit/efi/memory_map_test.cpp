// The memory-map snapshot, pages under a ceiling, and the first-fit claim over maps of every
// shape the firmwares give: both orders, both strides, hot-pluggable and high memory.
#include "memory-map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "firmware.h"
#include "stub-fixture.h"

using namespace efi_stub;
using efi_test::descriptors_of;
using efi_test::MiB;
using efi_test::PAGE;
using efi_test::UNTOUCHED;
using fakefw::Arguments;
using fakefw::FakeFirmware;
using fakefw::Service;

namespace {

// The fixture supplies fw for each test; TEST cases that need their own map shape build a
// CaseFirmware instead.
class MemoryMap : public efi_test::StubTest {};

// GetMemoryMap's two calls: the size probe (no buffer) and the read into the record.
bool size_probe(const Arguments &a) { return a.at<EFI_MEMORY_DESCRIPTOR *>(1) == nullptr; }
// As in the probe, only the descriptor buffer argument tells the read from the size probe.
bool reads_the_map(const Arguments &a) { return a.at<EFI_MEMORY_DESCRIPTOR *>(1) != nullptr; }

// Compares the four fields that describe a range and ignores VirtualStart, so a snapshot matches
// the fake's map without regard to virtual addresses.
bool same(const std::vector<EFI_MEMORY_DESCRIPTOR> &a, const std::vector<EFI_MEMORY_DESCRIPTOR> &b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); ++i)
		if (a[i].Type != b[i].Type || a[i].PhysicalStart != b[i].PhysicalStart ||
		    a[i].NumberOfPages != b[i].NumberOfPages || a[i].Attribute != b[i].Attribute)
			return false;
	return true;
}

// ---- fetch_memory_map ------------------------------------------------------------------------

TEST(FetchMemoryMap, SnapshotInBothStridesAndBothPoolTypes)
{
	// Strides of 40 and 48 bytes cover a descriptor exactly and one padded past its fields; both
	// must be walked by the reported stride.
	for (UINTN stride : {40u, 48u}) {
		for (bool install : {false, true}) {
			SCOPED_TRACE(testing::Message() << "stride " << stride << " install " << install);
			FakeFirmware::Config config = FakeFirmware::uboot_like();
			config.descriptor_size = stride;
			efi_test::CaseFirmware fw(config);
			// The probed size is the map before the record exists; the record then adds spare
			// slots so the read still fits after the allocation grows the map.
			const UINTN probed = fw.memory_map().size() * stride;

			boot_memory_map *map = nullptr;
			ASSERT_EQ(fetch_memory_map(&map, install), EFI_SUCCESS);
			ASSERT_NE(map, nullptr);
			EXPECT_EQ(map->buffer_size, probed + MEMORY_MAP_SLACK_SLOTS * stride);
			// The pool block holds a 24-byte header ahead of the descriptor buffer, so its size is
			// 24 more than buffer_size.
			EXPECT_EQ(fw.pool_block(map)->size, 24 + map->buffer_size);
			EXPECT_EQ(fw.pool_block(map)->type,
				  install ? EfiACPIReclaimMemory : EfiLoaderData);
			EXPECT_EQ(map->descriptor_size, stride);
			EXPECT_EQ(map->descriptor_version, EFI_MEMORY_DESCRIPTOR_VERSION);
			// Read after the record was allocated: the map holds it and the key is current.
			EXPECT_EQ(map->map_key, fw.map_key());
			EXPECT_EQ(map->memory_map_size, fw.memory_map().size() * stride);
			EXPECT_TRUE(same(descriptors_of(map), fw.memory_map()));
			EXPECT_EQ(fw.config_table(KOVRA_EFI_MEMORY_MAP_TABLE_GUID),
				  install ? map : nullptr);
			if (install) {
				// Registered before the read, so that the map read includes the table.
				std::vector<std::string> order;
				// Only GetMemoryMap and InstallConfigurationTable calls are kept, so the probe,
				// the registration and the final read show in their order.
				for (const fakefw::CallRecord &c : fw.calls())
					if (c.call == Service::GetMemoryMap ||
					    c.call == Service::InstallConfigurationTable)
						order.push_back(c.call);
				EXPECT_EQ(order, (std::vector<std::string>{"GetMemoryMap",
									   "InstallConfigurationTable",
									   "GetMemoryMap"}));
				// The installed table must be removed before its block is freed, or the firmware
				// would keep pointing at freed pool.
				remove_config_table(KOVRA_EFI_MEMORY_MAP_TABLE_GUID);
			}
			fw.boot_services()->FreePool(map);
			EXPECT_EQ(fw.pool_blocks_in_use(), 0u);
			EXPECT_EQ(fw.console_text(), "");
		}
	}
}

TEST(FetchMemoryMap, Failures)
{
	// reads counts GetMemoryMap calls, which shows whether a case failed at the probe (1) or at
	// the read (2).
	struct Case {
		const char *what;
		void (*plan)(FakeFirmware &);
		EFI_STATUS status;
		unsigned reads; // GetMemoryMap calls made
		// Cases that fail registration only run with install true, since without it no table is
		// registered.
		bool registering_only = false;
	};
	const Case cases[] = {
		{"probe succeeds",
		 [](FakeFirmware &fw) {
			 // A probe that succeeds gives no size to allocate for, so it is treated as a load
			 // error without a second call.
			 fw.tamper(Service::GetMemoryMap).when(size_probe).returns(EFI_SUCCESS);
		 },
		 EFI_LOAD_ERROR, 1},
		{"probe fails",
		 [](FakeFirmware &fw) {
			 fw.fail(Service::GetMemoryMap, EFI_DEVICE_ERROR).when(size_probe);
		 },
		 EFI_LOAD_ERROR, 1},
		{"probed stride makes the record too large for 32 bits",
		 [](FakeFirmware &fw) {
			 // A stride of 0x08000000 makes the probed size plus the spare slots and the header
			 // too large for a 32-bit record, so nothing is allocated.
			 fw.tamper(Service::GetMemoryMap).when(size_probe).out(
				 [](const Arguments &a) { a.set<UINTN>(3, 0x08000000); });
		 },
		 EFI_LOAD_ERROR, 1},
		{"probed size makes the record too large for 32 bits",
		 [](FakeFirmware &fw) {
			 // A probed size of 0xffffff00 leaves no room for the spare slots and header within 32
			 // bits.
			 fw.tamper(Service::GetMemoryMap).when(size_probe).out(
				 [](const Arguments &a) { a.set<UINTN>(0, 0xffffff00); });
		 },
		 EFI_LOAD_ERROR, 1},
		{"no pool",
		 [](FakeFirmware &fw) { fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES); },
		 EFI_OUT_OF_RESOURCES, 1},
		{"registration refused",
		 [](FakeFirmware &fw) {
			 fw.fail(Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES);
		 },
		 EFI_OUT_OF_RESOURCES, 1, true},
		{"map grew by more than the spare descriptors",
		 [](FakeFirmware &fw) {
			 // A read that still finds the buffer too small returns that status as is, after the
			 // record is freed and any table removed.
			 fw.fail(Service::GetMemoryMap, EFI_BUFFER_TOO_SMALL).when(reads_the_map);
		 },
		 EFI_BUFFER_TOO_SMALL, 2},
		{"read reports a stride shorter than a descriptor",
		 [](FakeFirmware &fw) {
			 fw.tamper(Service::GetMemoryMap).when(reads_the_map).out(
				 [](const Arguments &a) { a.set<UINTN>(3, 7); });
		 },
		 EFI_LOAD_ERROR, 2},
		{"read reports another descriptor version",
		 [](FakeFirmware &fw) {
			 fw.tamper(Service::GetMemoryMap).when(reads_the_map).out(
				 [](const Arguments &a) { a.set<UINT32>(4, 2); });
		 },
		 EFI_LOAD_ERROR, 2},
		{"read reports more bytes than the buffer holds",
		 [](FakeFirmware &fw) {
			 fw.tamper(Service::GetMemoryMap).when(reads_the_map).out(
				 [](const Arguments &a) { a.set<UINTN>(0, 0x7ffffff0); });
		 },
		 EFI_LOAD_ERROR, 2},
	};
	for (const Case &c : cases) {
		for (bool install : {false, true}) {
			if (c.registering_only && !install)
				continue;
			SCOPED_TRACE(testing::Message() << c.what << ", install " << install);
			efi_test::CaseFirmware fw;
			c.plan(fw);
			// The UNTOUCHED sentinel shows that a failing call never writes the out pointer, not
			// even a null.
			boot_memory_map *map = reinterpret_cast<boot_memory_map *>(UNTOUCHED);
			EXPECT_EQ(fetch_memory_map(&map, install), c.status);
			EXPECT_EQ(map, reinterpret_cast<boot_memory_map *>(UNTOUCHED));
			EXPECT_EQ(fw.call_count(Service::GetMemoryMap), c.reads);
			// Every failure path frees the record and removes the table, so nothing is left in
			// pool or in the configuration table.
			EXPECT_EQ(fw.pool_blocks_in_use(), 0u);
			EXPECT_EQ(fw.config_table(KOVRA_EFI_MEMORY_MAP_TABLE_GUID), nullptr);
			EXPECT_EQ(fw.console_text(), "");
		}
	}
}

TEST(FetchMemoryMap, FailedReadWhoseTableTheFirmwareKeeps)
{
	efi_test::CaseFirmware fw;
	// The read (the call with a buffer, not the probe) fails, then so does the removal.
	fw.fail(Service::GetMemoryMap, EFI_DEVICE_ERROR).when([](const Arguments &a) {
		return a.at<EFI_MEMORY_DESCRIPTOR *>(1) != nullptr;
	});
	// With the removal refused, the record cannot be freed while the table still points at it; it
	// stays allocated and installed, and only the status reports the failure.
	efi_test::refuse_table_removal(fw, KOVRA_EFI_MEMORY_MAP_TABLE_GUID);
	boot_memory_map *map = reinterpret_cast<boot_memory_map *>(UNTOUCHED);
	EXPECT_EQ(fetch_memory_map(&map, true), EFI_DEVICE_ERROR);
	EXPECT_EQ(map, reinterpret_cast<boot_memory_map *>(UNTOUCHED));
	void *table = fw.config_table(KOVRA_EFI_MEMORY_MAP_TABLE_GUID);
	ASSERT_NE(table, nullptr);
	const std::optional<fakefw::PoolBlock> block = fw.pool_block(table);
	ASSERT_TRUE(block) << "the table points at a live block";
	EXPECT_EQ(block->type, EfiACPIReclaimMemory);
	EXPECT_EQ(fw.pool_blocks_in_use(), 1u);
	EXPECT_EQ(fw.console_text(), "");
}

TEST_F(MemoryMap, ReadAgainIntoTheSameRecord)
{
	boot_memory_map *map = nullptr;
	ASSERT_EQ(fetch_memory_map(&map, true), EFI_SUCCESS);
	uint32_t block;
	// Allocating a page changes the firmware's map, so the key read again must differ from the
	// first one.
	ASSERT_EQ(allocate_pages_below(PAGE, &block, 0xffffffff), EFI_SUCCESS);
	const uint32_t key = map->map_key;
	// read_memory_map refills the existing record in place, with no new allocation.
	ASSERT_EQ(read_memory_map(map), EFI_SUCCESS);
	EXPECT_NE(map->map_key, key);
	EXPECT_EQ(map->map_key, fw.map_key());
	EXPECT_TRUE(same(descriptors_of(map), fw.memory_map()));

	// A failed read leaves nothing to walk.
	fw.fail(Service::GetMemoryMap, EFI_DEVICE_ERROR);
	EXPECT_EQ(read_memory_map(map), EFI_DEVICE_ERROR);
	// After a failed read the entry count is zero, so a caller walking the record finds no stale
	// descriptors.
	EXPECT_EQ(memory_map_entries(map), 0u);
	remove_config_table(KOVRA_EFI_MEMORY_MAP_TABLE_GUID);
	fw.boot_services()->FreePool(map);
	// The page is freed with the same size it was allocated with, since free_page_block derives
	// the page count from it.
	free_page_block(PAGE, block);
}

// ---- allocate_pages_below and free_page_block ------------------------------------------------

TEST_F(MemoryMap, PagesBelowAskForTheLastWholePageUnderTheLimit)
{
	// ceiling is the address passed to AllocateMaxAddress: the last byte of the last whole page at
	// or below max_addr.
	struct Case {
		uint32_t size, max_addr;
		UINTN pages;
		uint64_t ceiling;
	};
	// For 0x20000ffe the next page boundary below max_addr + 1 is 0x20000000, so the ceiling is
	// 0x1fffffff; for 0x1fffffff it is the same, as max_addr + 1 is already on a boundary.
	const Case cases[] = {
		{1, 0xffffffff, 1, 0xffffffff},
		{PAGE, 0x20000000, 1, 0x1fffffff},
		{PAGE + 1, 0x1fffffff, 2, 0x1fffffff},
		{0x10000, 0x20000ffe, 16, 0x1fffffff},
		{0xffffffff, 0xffffffff, 0x100000, 0xffffffff}, // no wrap to 0 pages
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.size << " below " << c.max_addr);
		std::optional<uint64_t> asked;
		UINTN pages = 0;
		EFI_ALLOCATE_TYPE type{};
		EFI_MEMORY_TYPE memory_type{};
		// The planted failure still records the arguments, so each case reads what was asked
		// without any page being taken.
		fw.fail(Service::AllocatePages, EFI_NOT_FOUND).out([&](const Arguments &a) {
			type = a.at<EFI_ALLOCATE_TYPE>(0);
			memory_type = a.at<EFI_MEMORY_TYPE>(1);
			pages = a.at<UINTN>(2);
			asked = *a.at<EFI_PHYSICAL_ADDRESS *>(3);
		});
		uint32_t out = UNTOUCHED;
		EXPECT_EQ(allocate_pages_below(c.size, &out, c.max_addr), EFI_NOT_FOUND);
		EXPECT_EQ(out, UNTOUCHED);
		EXPECT_EQ(type, AllocateMaxAddress);
		EXPECT_EQ(memory_type, EfiLoaderData);
		EXPECT_EQ(pages, c.pages);
		EXPECT_EQ(asked, c.ceiling);
	}
}

TEST_F(MemoryMap, PagesBelowALimitUnderTheFirstPageEnd)
{
	// Below 0xfff no whole page lies under the limit: refused, the firmware never asked (the
	// ceiling would wrap to 4 GiB - 1). 0xfff is the last byte of page 0, so from there on the
	// firmware is asked for pages at or below it.
	struct Case {
		uint32_t max_addr;
		std::optional<uint64_t> ceiling; // none: refused
	};
	// For 0 and 0xffe the page boundary below max_addr + 1 is 0, so the ceiling would be -1; those
	// are refused with EFI_NOT_FOUND before the firmware is called.
	const Case cases[] = {{0, std::nullopt}, {0xffe, std::nullopt}, {0xfff, 0xfff},
			      {0x1000, 0xfff}};
	std::optional<uint64_t> asked;
	fw.fail(Service::AllocatePages, EFI_OUT_OF_RESOURCES).out([&](const Arguments &a) {
		asked = *a.at<EFI_PHYSICAL_ADDRESS *>(3);
	});
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.max_addr);
		asked.reset();
		uint32_t out = UNTOUCHED;
		EXPECT_EQ(allocate_pages_below(PAGE, &out, c.max_addr),
			  c.ceiling ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND);
		EXPECT_EQ(out, UNTOUCHED);
		EXPECT_EQ(asked, c.ceiling);
	}
	// Only the two cases with a ceiling reach AllocatePages.
	EXPECT_EQ(fw.call_count(Service::AllocatePages), 2u);
}

TEST_F(MemoryMap, PagesBelowAndTheirRelease)
{
	// Region 2 is the fake's conventional range, so 8 MiB into it there is room below the limit.
	const uint32_t limit = uint32_t(fw.region_start(2)) + 8 * MiB; // inside the conventional range
	uint32_t block = 0;
	// 3 pages plus one byte take 4 pages; under a ceiling of limit - 1 the highest four pages
	// start at limit - 4 pages.
	ASSERT_EQ(allocate_pages_below(3 * PAGE + 1, &block, limit), EFI_SUCCESS);
	EXPECT_EQ(block, limit - 4 * PAGE); // the fake takes the highest fitting pages
	ASSERT_EQ(fw.page_allocations().size(), 1u);
	EXPECT_EQ(fw.page_allocations()[0].pages, 4u);
	EXPECT_EQ(fw.page_allocations()[0].type, EfiLoaderData);

	// A size of 0 frees nothing and makes no FreePages call.
	free_page_block(0, block); // nothing
	EXPECT_EQ(fw.call_count(Service::FreePages), 0u);
	EXPECT_EQ(fw.page_allocations_in_use(), 1u);
	free_page_block(3 * PAGE + 1, block);
	EXPECT_EQ(fw.call_count(Service::FreePages), 1u);
	EXPECT_EQ(fw.page_allocations_in_use(), 0u);
}

TEST_F(MemoryMap, FreeingTheLargestSizeGivesBackAllItsPages)
{
	UINTN pages = 0;
	// FreePages is failed so that no block needs to exist at that address; the page count is still
	// recorded.
	fw.fail(Service::FreePages, EFI_NOT_FOUND).out([&](const Arguments &a) {
		pages = a.at<UINTN>(1);
	});
	// 0xffffffff bytes round up to 0x100000 pages without wrapping to 0.
	free_page_block(0xffffffff, 0x40000000);
	EXPECT_EQ(pages, 0x100000u);
}

// ---- alloc_first_fit_pages_above -------------------------------------------------------------

using Regions = std::vector<FakeFirmware::Region>;

// 256 pages of 4 KiB per MiB.
constexpr uint64_t PAGES_PER_MIB = MiB / PAGE;
constexpr uint64_t HIGH = 0x100000000ull; // 4 GiB

// A range at a fixed address: in the map only, which AllocateAddress can still claim.
FakeFirmware::Region range(uint64_t address, uint64_t bytes, uint64_t attribute = 0,
			   EFI_MEMORY_TYPE type = EfiConventionalMemory)
{
	// Regions given an address sit only in the firmware's map and are not backed by host memory,
	// which suffices because AllocateAddress claims them without touching their bytes.
	return {type, bytes / PAGE, attribute, address};
}

// ascending and descending hold the expected block for each map order, as the first fitting range
// depends on which range the walk meets first.
struct FirstFitCase {
	const char *what;
	Regions regions;
	uint32_t size, align, min_addr;
	std::optional<uint64_t> ascending, descending; // where the block lands; none: EFI_NOT_FOUND
	// The first refused calls fail with EFI_OUT_OF_RESOURCES, so the search must move on to the
	// next range.
	unsigned refused = 0; // AllocatePages calls the firmware refuses, from the first
};

void run_first_fit(const FirstFitCase &c, FakeFirmware::MapOrder order, UINTN stride,
		   const std::optional<uint64_t> &expected)
{
	SCOPED_TRACE(testing::Message() << c.what << ", stride " << stride << ", "
					<< (order == FakeFirmware::MapOrder::ascending ? "ascending"
										  : "descending"));
	// Beside the case's ranges, one backed megabyte (at a high host address) for the map's
	// snapshot: too small for any block of the table.
	Regions regions = c.regions;
	// The extra megabyte has no address, so the fake places it in host memory where the snapshot
	// can be kept; it is smaller than any 2 MiB block.
	regions.push_back({EfiConventionalMemory, PAGES_PER_MIB});
	efi_test::CaseFirmware fw(FakeFirmware::Config{regions, stride, order});
	for (unsigned n = 1; n <= c.refused; ++n)
		fw.fail(Service::AllocatePages, EFI_OUT_OF_RESOURCES).nth(n);

	uint32_t out = UNTOUCHED;
	const EFI_STATUS status = alloc_first_fit_pages_above(c.size, c.align, &out, c.min_addr);
	if (!expected) {
		EXPECT_EQ(status, EFI_NOT_FOUND);
		EXPECT_EQ(out, UNTOUCHED);
		EXPECT_EQ(fw.page_allocations_in_use(), 0u);
	} else {
		ASSERT_EQ(status, EFI_SUCCESS);
		EXPECT_EQ(out, *expected);
		ASSERT_EQ(fw.page_allocations_in_use(), 1u);
		EXPECT_EQ(fw.page_allocations()[0].start, *expected);
		// The allocation holds size rounded up to whole pages: 2 MiB + 1 becomes 513 pages.
		EXPECT_EQ(fw.page_allocations()[0].pages, (uint64_t(c.size) + PAGE - 1) / PAGE);
		EXPECT_EQ(fw.page_allocations()[0].type, EfiLoaderData);
	}
	// The snapshot taken for the search is freed on success and failure alike.
	EXPECT_EQ(fw.pool_blocks_in_use(), 0u); // the snapshot is released
	EXPECT_EQ(fw.console_text(), "");
}

TEST(FirstFit, MapsOfEveryShape)
{
	constexpr uint64_t M = MiB;
	// In the first case ascending order meets 32 MiB first and descending order meets 48 MiB
	// first, while the 1 MiB range at 16 MiB is too small in both.
	const FirstFitCase cases[] = {
		{"the first range in map order that holds the block",
		 {range(16 * M, 1 * M), range(32 * M, 8 * M), range(48 * M, 8 * M)}, 2 * MiB, PAGE, 0,
		 32 * M, 48 * M},
		{"a size that is not whole pages takes whole pages",
		 {range(16 * M, 4 * M)}, 2 * MiB + 1, PAGE, 0, 16 * M, 16 * M},
		{"a hot-pluggable range is never used, however large",
		 {range(16 * M, 64 * M, EFI_MEMORY_HOT_PLUGGABLE), range(96 * M, 4 * M)}, 2 * MiB, PAGE,
		 0, 96 * M, 96 * M},
		{"a range that is not conventional memory is not used",
		 {range(16 * M, 16 * M, 0, EfiBootServicesData), range(40 * M, 4 * M)}, 2 * MiB, PAGE, 0,
		 40 * M, 40 * M},
		{"ranges from 4 GiB up are passed over",
		 {range(16 * M, 4 * M), range(HIGH, 1024 * M)}, 2 * MiB, PAGE, 0, 16 * M, 16 * M},
		{"only ranges from 4 GiB up: nothing",
		 {range(HIGH, 1024 * M)}, 2 * MiB, PAGE, 0, std::nullopt, std::nullopt},
		{"a range across 4 GiB gives the block below 4 GiB",
		 {range(HIGH - 4 * M, 12 * M)}, 2 * MiB, PAGE, 0, HIGH - 4 * M, HIGH - 4 * M},
		{"a range across 4 GiB without room below it is passed over",
		 {range(16 * M, 4 * M), range(HIGH - 1 * M, 12 * M)}, 2 * MiB, PAGE, 0, 16 * M, 16 * M},
		{"a min_addr at the top of the 32-bit space leaves nothing below 4 GiB",
		 {range(HIGH - 64 * M, 128 * M)}, 2 * MiB, 2 * MiB, 0xffffffff, std::nullopt,
		 std::nullopt},
		{"a range beginning below min_addr holds the block from min_addr aligned",
		 {range(16 * M, 8 * M)}, 2 * MiB, 2 * MiB, 17 * M + PAGE, 18 * M, 18 * M},
		{"an aligned start that leaves too little room passes the range over",
		 {range(16 * M + PAGE, 3 * M), range(32 * M, 4 * M)}, 2 * MiB, 2 * MiB, 0, 32 * M,
		 32 * M},
		{"an alignment below 4 KiB aligns to pages",
		 {range(16 * M + PAGE, 4 * M)}, 2 * MiB, 16, 16 * M + PAGE + 1, 16 * M + 2 * PAGE,
		 16 * M + 2 * PAGE},
		{"a range wholly below min_addr is not used",
		 {range(16 * M, 4 * M), range(32 * M, 4 * M)}, 2 * MiB, PAGE, 24 * M, 32 * M, 32 * M},
		{"the firmware refuses the first fitting range: the next one in map order",
		 {range(16 * M, 4 * M), range(32 * M, 4 * M), range(48 * M, 4 * M)}, 2 * MiB, PAGE, 0,
		 32 * M, 32 * M, 1},
		{"every fitting range refused: nothing",
		 {range(16 * M, 4 * M), range(32 * M, 4 * M)}, 2 * MiB, PAGE, 0, std::nullopt,
		 std::nullopt, 2},
		{"nothing large enough",
		 {range(16 * M, 1 * M), range(32 * M, 2 * M - PAGE)}, 2 * MiB, PAGE, 0, std::nullopt,
		 std::nullopt},
	};
	// Every case runs in both map orders and both strides, four runs each.
	for (const FirstFitCase &c : cases)
		for (UINTN stride : {40u, 48u}) {
			run_first_fit(c, FakeFirmware::MapOrder::ascending, stride, c.ascending);
			run_first_fit(c, FakeFirmware::MapOrder::descending, stride, c.descending);
		}
}

TEST(FirstFit, ARangeThatClaimsMorePagesThanAddressesHold)
{
	// The page count would run past the top of the 64-bit address space: the range is used like
	// any other large one, no overflow decides.
	efi_test::CaseFirmware fw(FakeFirmware::Config{{range(16 * MiB, 4 * MiB),
							{EfiConventionalMemory, PAGES_PER_MIB}}});
	fw.tamper(Service::GetMemoryMap).when(reads_the_map).out([](const Arguments &a) {
		// The first descriptor read, the range at 16 MiB, reports a page count whose byte length
		// overflows 64 bits.
		a.at<EFI_MEMORY_DESCRIPTOR *>(1)->NumberOfPages = ~0ull / PAGE + 2;
	});
	uint32_t out = UNTOUCHED;
	EXPECT_EQ(alloc_first_fit_pages_above(2 * MiB, PAGE, &out, 0), EFI_SUCCESS);
	EXPECT_EQ(out, 16 * MiB);
}

TEST_F(MemoryMap, FirstFitReportsAFailedSnapshotAndAllocatesNothing)
{
	fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES);
	uint32_t out = UNTOUCHED;
	// The snapshot's pool allocation fails, so its status is returned before any pages are tried.
	EXPECT_EQ(alloc_first_fit_pages_above(2 * MiB, PAGE, &out, 0), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(out, UNTOUCHED);
	EXPECT_EQ(fw.call_count(Service::AllocatePages), 0u);
}

TEST_F(MemoryMap, FirstFitTakesOnlyTheAddressItAskedFor)
{
	// A firmware that answers AllocateAddress with a block elsewhere: that block is given back
	// and the search goes on (here to its end).
	fw.tamper(Service::AllocatePages).nth(1).out([](const Arguments &a) {
		EFI_PHYSICAL_ADDRESS *memory = a.at<EFI_PHYSICAL_ADDRESS *>(3);
		EFI_BOOT_SERVICES *bs = FakeFirmware::current().boot_services();
		const UINTN pages = a.at<UINTN>(2);
		bs->FreePages(*memory, pages);
		*memory += 16 * PAGE;
		bs->AllocatePages(AllocateAddress, EfiLoaderData, pages, memory);
	});
	uint32_t out = UNTOUCHED;
	EXPECT_EQ(alloc_first_fit_pages_above(PAGE, PAGE, &out, 0), EFI_NOT_FOUND);
	EXPECT_EQ(out, UNTOUCHED);
	// One FreePages call comes from the tamper and one from the search giving back the block it
	// did not ask for.
	EXPECT_EQ(fw.call_count(Service::FreePages), 2u);
	EXPECT_EQ(fw.page_allocations_in_use(), 0u);
}

} // namespace
