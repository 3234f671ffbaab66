// The fake firmware behaves like the firmware the stub meets: the tests of the stub rely on it.
#include "fakefw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake-helpers.h"

using namespace fakefw;
using fakefw_test::OTHER_GUID;
using fakefw_test::read_map;
using fakefw_test::TEST_GUID;

namespace {

// Checks that the fake firmware behaves the way the stub's tests rely on: memory-map contents and
// key changes, page placement, the map size probe, the fault plan, refusal after ExitBootServices,
// misuse reporting, configuration tables, protocol lookup, variables and console capture. Each
// test builds its own FakeFirmware, drives it only through the EFI tables it exposes, then checks
// its state through the fake's accessors. descriptor_at walks raw GetMemoryMap bytes at the
// reported stride rather than sizeof(EFI_MEMORY_DESCRIPTOR), so 40- and 48-byte strides both read
// right, and it returns null when no descriptor covers the address.
const EFI_MEMORY_DESCRIPTOR *descriptor_at(const std::vector<uint8_t> &map, UINTN stride,
					   EFI_PHYSICAL_ADDRESS address)
{
	// Only whole descriptors are read; a trailing fragment shorter than stride is skipped.
	for (size_t off = 0; off + stride <= map.size(); off += stride) {
		auto *d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(map.data() + off);
		// The end is exclusive: an address equal to PhysicalStart + NumberOfPages * 4096 belongs
		// to the next descriptor, not this one.
		if (d->PhysicalStart <= address && address < d->PhysicalStart + d->NumberOfPages * 4096)
			return d;
	}
	return nullptr;
}

TEST(FakeFirmware, MapShowsAllocationsAndKeyChangesOnEveryAllocationAndFree)
{
	FakeFirmware fw(FakeFirmware::one_region(1u << 20, 40));
	EFI_BOOT_SERVICES *bs = fw.boot_services();
	UINTN key0 = 0, stride = 0;
	std::vector<uint8_t> before = read_map(fw, &key0, &stride);
	EXPECT_EQ(stride, 40u);
	// Before any allocation the map holds just two entries, so the size is exactly two strides.
	EXPECT_EQ(before.size(), 2 * 40u) << "the conventional region and the running image";
	const EFI_PHYSICAL_ADDRESS image = reinterpret_cast<uintptr_t>(fw.loaded_image().ImageBase);
	// The running image occupies the very top of the arena, so top-down allocations land directly
	// below it.
	EXPECT_EQ(image + fw.loaded_image().ImageSize, fw.arena_end());
	EXPECT_EQ(descriptor_at(before, stride, image)->Type, EfiLoaderCode);

	EFI_PHYSICAL_ADDRESS pages = 0;
	// AllocateAnyPages takes the highest free pages, so these three pages end where the image
	// begins, as checked further down.
	ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 3, &pages), EFI_SUCCESS);
	UINTN key1 = 0;
	std::vector<uint8_t> after = read_map(fw, &key1, &stride);
	EXPECT_NE(key1, key0);
	const EFI_MEMORY_DESCRIPTOR *d = descriptor_at(after, stride, pages);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->Type, EfiLoaderData);
	EXPECT_EQ(d->PhysicalStart, pages);
	EXPECT_EQ(d->NumberOfPages, 3u);
	EXPECT_EQ(pages + 3 * 4096, image) << "allocations are made top down";
	// Fresh pages hold the poison byte, not zero, so code that assumes zeroed memory shows up in
	// tests.
	EXPECT_EQ(*reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(pages)), FakeFirmware::poison);

	void *block = nullptr;
	ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 100, &block), EFI_SUCCESS);
	// The key is read through the accessor here; it must still differ after each pool allocation
	// and free, not only after page calls.
	UINTN key2 = fw.map_key();
	EXPECT_NE(key2, key1);
	// Pool blocks are 8-byte aligned but deliberately not page aligned.
	EXPECT_NE(reinterpret_cast<uintptr_t>(block) % 4096, 0u) << "pool is not page aligned";
	EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
	ASSERT_EQ(bs->FreePool(block), EFI_SUCCESS);
	UINTN key3 = fw.map_key();
	EXPECT_NE(key3, key2);
	ASSERT_EQ(bs->FreePages(pages, 3), EFI_SUCCESS);
	EXPECT_NE(fw.map_key(), key3);
	// Once every allocation is freed, the loader-data range takes its old type back and merges
	// with its neighbour, leaving the original two entries.
	EXPECT_EQ(fw.memory_map().size(), 2u) << "freed memory merges back";
	EXPECT_TRUE(fw.misuse().empty());
}

TEST(FakeFirmware, PagePlacementByAllocationType)
{
	FakeFirmware fw(FakeFirmware::one_region(1u << 20, 48));
	EFI_BOOT_SERVICES *bs = fw.boot_services();
	const EFI_PHYSICAL_ADDRESS base = fw.arena_start();

	// Two pages at base + 0x3000 cover up to base + 0x4fff, so the next request at base + 0x4000
	// overlaps them and gets EFI_NOT_FOUND.
	EFI_PHYSICAL_ADDRESS at = base + 0x3000;
	ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 2, &at), EFI_SUCCESS);
	EXPECT_EQ(at, base + 0x3000);
	EFI_PHYSICAL_ADDRESS again = base + 0x4000;
	EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &again), EFI_NOT_FOUND);

	// With a limit of base + 0x2fff the page must end at or below it: the highest such page starts
	// at base + 0x2000.
	EFI_PHYSICAL_ADDRESS below = base + 0x3000 - 1;
	ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &below), EFI_SUCCESS);
	EXPECT_EQ(below, base + 0x2000);

	// 0x1000 pages are 16 MiB, more than the 1 MiB arena.
	EFI_PHYSICAL_ADDRESS too_many = 0;
	EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 0x1000, &too_many),
		  EFI_OUT_OF_RESOURCES);

	// A part of an allocation may be freed; a range no allocation gave may not.
	EXPECT_EQ(bs->FreePages(base + 0x4000, 1), EFI_SUCCESS);
	// Freeing part of an allocation is legitimate and leaves no misuse entry.
	EXPECT_TRUE(fw.misuse().empty());
	// That page is no longer allocated, so a second free of it is refused and recorded as one
	// misuse entry.
	EXPECT_EQ(bs->FreePages(base + 0x4000, 1), EFI_NOT_FOUND);
	EXPECT_EQ(fw.misuse().size(), 1u);
}

TEST(FakeFirmware, MapSizeProbeAndStride)
{
	FakeFirmware fw(FakeFirmware::one_region(1u << 20, 48));
	// An MMIO page at 0x1000 lies below the arena and is not backed; it only adds a map entry.
	fw.add_memory_region(EfiMemoryMappedIO, 0x1000, 1, EFI_MEMORY_RUNTIME);
	EFI_BOOT_SERVICES *bs = fw.boot_services();
	UINTN size = 0, key = 0, stride = 0;
	UINT32 version = 0;
	EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &stride, &version), EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(size, 3 * 48u) << "the region, conventional memory and the image";
	// A buffer just one byte short must still be rejected.
	std::vector<uint8_t> map(size - 1);
	UINTN short_size = map.size();
	EXPECT_EQ(bs->GetMemoryMap(&short_size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data()),
				   &key, &stride, &version),
		  EFI_BUFFER_TOO_SMALL);
	map = read_map(fw, &key, &stride);
	auto *first = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(map.data());
	// The map is ascending, so the MMIO entry at 0x1000 comes before the arena's conventional
	// memory.
	EXPECT_EQ(first->Type, EfiMemoryMappedIO);
	EXPECT_EQ(first->Attribute, EFI_MEMORY_RUNTIME);
	auto *second = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(map.data() + 48);
	EXPECT_EQ(second->Type, EfiConventionalMemory);
	EXPECT_EQ(second->PhysicalStart, fw.arena_start());
}

TEST(FakeFirmware, FaultPlanFailsTheNthCallOnly)
{
	FakeFirmware fw;
	// Only the second AllocatePool call fails; the first and third behave normally.
	fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES).nth(2);
	EFI_BOOT_SERVICES *bs = fw.boot_services();
	void *a = nullptr, *b = nullptr, *c = nullptr;
	EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &a), EFI_SUCCESS);
	EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &b), EFI_OUT_OF_RESOURCES);
	// The failed call leaves the output pointer untouched.
	EXPECT_EQ(b, nullptr) << "the failed call does nothing else";
	EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &c), EFI_SUCCESS);
	// Two blocks are in use, because the failed call allocated nothing.
	EXPECT_EQ(fw.pool_blocks_in_use(), 2u);
	// A failed call is still counted and logged with the status it returned.
	EXPECT_EQ(fw.call_count(Service::AllocatePool), 3u);
	ASSERT_EQ(fw.calls().size(), 3u);
	EXPECT_EQ(fw.calls()[1].call, Service::AllocatePool);
	EXPECT_EQ(fw.calls()[1].status, EFI_OUT_OF_RESOURCES);
}

TEST(FakeFirmware, BootServicesAreRefusedAfterTheExit)
{
	FakeFirmware fw;
	EFI_BOOT_SERVICES *bs = fw.boot_services();
	// A stale map key is rejected, and boot services stay available.
	EXPECT_EQ(bs->ExitBootServices(fw.image_handle(), fw.map_key() + 1), EFI_INVALID_PARAMETER);
	EXPECT_FALSE(fw.boot_services_exited());
	ASSERT_EQ(bs->ExitBootServices(fw.image_handle(), fw.map_key()), EFI_SUCCESS);
	EXPECT_TRUE(fw.boot_services_exited());

	void *block = nullptr;
	// After the exit both a boot service and a protocol function are refused, and neither has any
	// effect.
	EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &block), EFI_UNSUPPORTED);
	EXPECT_EQ(fw.system_table()->ConOut->OutputString(fw.system_table()->ConOut, u"x"),
		  EFI_UNSUPPORTED);
	EXPECT_EQ(fw.pool_blocks_in_use(), 0u);
	EXPECT_TRUE(fw.console().empty());
	// Each refused call adds one misuse entry.
	EXPECT_EQ(fw.misuse().size(), 2u);

	// Runtime services go on.
	fw.set_variable(u"Name", TEST_GUID, 7, {1, 2});
	// The size matches the two stored bytes exactly, so no size probe is needed.
	UINTN size = 2;
	uint8_t data[2];
	EXPECT_EQ(fw.runtime_services()->GetVariable(u"Name", &TEST_GUID, nullptr, &size, data),
		  EFI_SUCCESS);
	// Calling a runtime service after the exit is allowed and adds no misuse entry.
	EXPECT_EQ(fw.misuse().size(), 2u);
}

TEST(FakeFirmware, PoolMisuseIsReported)
{
	FakeFirmware fw;
	int not_pool = 0;
	// Freeing an address that no AllocatePool returned is refused and recorded as misuse.
	EXPECT_EQ(fw.boot_services()->FreePool(&not_pool), EFI_INVALID_PARAMETER);
	ASSERT_EQ(fw.misuse().size(), 1u);
	UINT32 crc = 0;
	// A service the fake does not model answers EFI_UNSUPPORTED and is also recorded as misuse.
	EXPECT_EQ(fw.boot_services()->CalculateCrc32(&crc, sizeof crc, &crc), EFI_UNSUPPORTED);
	EXPECT_EQ(fw.misuse().size(), 2u);
}

TEST(FakeFirmware, ConfigurationTablesAreAddedReplacedAndRemoved)
{
	FakeFirmware fw;
	EFI_BOOT_SERVICES *bs = fw.boot_services();
	EFI_SYSTEM_TABLE *st = fw.system_table();
	int one = 1, two = 2;
	// Removing a GUID that has no table is EFI_NOT_FOUND.
	EXPECT_EQ(bs->InstallConfigurationTable(&TEST_GUID, nullptr), EFI_NOT_FOUND);
	ASSERT_EQ(bs->InstallConfigurationTable(&TEST_GUID, &one), EFI_SUCCESS);
	ASSERT_EQ(bs->InstallConfigurationTable(&OTHER_GUID, &two), EFI_SUCCESS);
	ASSERT_EQ(st->NumberOfTableEntries, 2u);
	// New GUIDs are appended in the order they are installed.
	EXPECT_TRUE(st->ConfigurationTable[1].VendorGuid == OTHER_GUID);
	// Installing an existing GUID again replaces its pointer; the entry count stays at two.
	ASSERT_EQ(bs->InstallConfigurationTable(&TEST_GUID, &two), EFI_SUCCESS);
	EXPECT_EQ(fw.config_table(TEST_GUID), &two);
	// A null table removes the entry, and the system table's count drops to match.
	ASSERT_EQ(bs->InstallConfigurationTable(&TEST_GUID, nullptr), EFI_SUCCESS);
	EXPECT_EQ(st->NumberOfTableEntries, 1u);
	EXPECT_EQ(fw.config_table(TEST_GUID), nullptr);
}

TEST(FakeFirmware, ProtocolsByHandleAndByType)
{
	FakeFirmware fw;
	EFI_BOOT_SERVICES *bs = fw.boot_services();
	void *found = nullptr;
	ASSERT_EQ(bs->HandleProtocol(fw.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &found),
		  EFI_SUCCESS);
	EXPECT_EQ(found, &fw.loaded_image());
	// TCG2 is not on the image handle, so HandleProtocol answers EFI_UNSUPPORTED.
	EXPECT_EQ(bs->HandleProtocol(fw.image_handle(), &EFI_TCG2_PROTOCOL_GUID, &found),
		  EFI_UNSUPPORTED);

	// The pointer is set to a non-null value so the next check shows that a failed LocateProtocol
	// clears it.
	found = &found;
	EXPECT_EQ(bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &found), EFI_NOT_FOUND);
	EXPECT_EQ(found, nullptr);
	// TCG2 is absent until enabled; enabling it puts the protocol on a handle of its own.
	EFI_TCG2_PROTOCOL *tcg2 = &fw.enable_tcg2().protocol;
	EXPECT_EQ(bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &found), EFI_SUCCESS);
	EXPECT_EQ(found, tcg2);

	UINTN size = 0;
	EXPECT_EQ(bs->LocateHandle(ByProtocol, &EFI_TCG2_PROTOCOL_GUID, nullptr, &size, nullptr),
		  EFI_BUFFER_TOO_SMALL);
	// The size probe reports room for exactly one handle.
	EXPECT_EQ(size, sizeof(EFI_HANDLE));
	EXPECT_EQ(bs->LocateHandle(ByProtocol, &TEST_GUID, nullptr, &size, nullptr), EFI_NOT_FOUND);
}

TEST(FakeFirmware, VariablesFollowTheSizeProtocol)
{
	FakeFirmware fw;
	EFI_RUNTIME_SERVICES *rt = fw.runtime_services();
	const uint8_t value[3] = {9, 8, 7};
	// The attribute value 6 is written here and must come back unchanged below.
	ASSERT_EQ(rt->SetVariable(u"Seed", &TEST_GUID, 6, sizeof value, value), EFI_SUCCESS);
	UINTN size = 0;
	// Probing with a null buffer reports the needed size of 3 bytes.
	EXPECT_EQ(rt->GetVariable(u"Seed", &TEST_GUID, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(size, 3u);
	uint8_t read[3] = {};
	UINT32 attributes = 0;
	ASSERT_EQ(rt->GetVariable(u"Seed", &TEST_GUID, &attributes, &size, read), EFI_SUCCESS);
	EXPECT_EQ(std::memcmp(read, value, 3), 0);
	EXPECT_EQ(attributes, 6u);
	// The vendor GUID is part of the variable's key, so the same name under another GUID is not
	// found.
	EXPECT_EQ(rt->GetVariable(u"Seed", &OTHER_GUID, nullptr, &size, read), EFI_NOT_FOUND);
	// Setting a variable with zero size deletes it.
	ASSERT_EQ(rt->SetVariable(u"Seed", &TEST_GUID, 0, 0, nullptr), EFI_SUCCESS);
	EXPECT_FALSE(fw.variable(u"Seed", TEST_GUID).has_value());
}

TEST(FakeFirmware, ConsoleKeepsTheTextAndItsPieces)
{
	FakeFirmware fw;
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = fw.system_table()->ConOut;
	ASSERT_EQ(out->OutputString(out, u"ab"), EFI_SUCCESS);
	ASSERT_EQ(out->OutputString(out, u"\u20ac\r\n"), EFI_SUCCESS);
	EXPECT_EQ(fw.console(), u"ab\u20ac\r\n");
	EXPECT_EQ(fw.console_text(), "ab\\u{20AC}\r\n");
	// Each OutputString call is kept as a separate piece, alongside the joined text.
	ASSERT_EQ(fw.console_pieces().size(), 2u);
	EXPECT_EQ(fw.console_pieces()[0], u"ab");
}

} // namespace
