// The stub's typed way to the firmware: page and pool blocks that free themselves, and
// configuration tables by GUID.
#include "firmware.h"

#include <gtest/gtest.h>

#include "stub-fixture.h"
#include "uefi/device-path.h"
#include "uefi/file.h"

using namespace efi_stub;
using fakefw::Service;

namespace {

constexpr EFI_GUID TABLE_GUID{0xaabbccdd, 0x1122, 0x3344, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID OTHER_GUID{0xaabbccde, 0x1122, 0x3344, {1, 2, 3, 4, 5, 6, 7, 8}};

class Firmware : public efi_test::StubTest {};

TEST(PagesFor, WholePagesWithoutOverflow)
{
	const std::pair<UINTN, UINTN> cases[] = {
		{0, 0}, {1, 1}, {4096, 1}, {4097, 2}, {0xffffffff, 0x100000},
	};
	for (auto [bytes, pages] : cases)
		EXPECT_EQ(pages_for(bytes), pages) << bytes;
}

TEST_F(Firmware, PageBlockFreesItsPagesUnlessReleased)
{
	uint32_t kept = 0;
	{
		page_block freed;
		ASSERT_EQ(freed.allocate(AllocateMaxAddress, 0x2001, 0xffffffff), EFI_SUCCESS);
		EXPECT_EQ(freed.pages(), 3u);
		EXPECT_EQ(freed.address() % 4096, 0u);
		EXPECT_EQ(*freed.as<uint8_t>(), fakefw::FakeFirmware::poison);
		page_block released;
		ASSERT_EQ(released.allocate(AllocateAnyPages, 1, 0), EFI_SUCCESS);
		kept = released.release();
		EXPECT_EQ(fw.page_allocations_in_use(), 2u);
	}
	ASSERT_EQ(fw.page_allocations_in_use(), 1u);
	EXPECT_EQ(fw.page_allocations()[0].start, kept);

	// A failed allocation leaves nothing to free; adopt() takes over pages allocated elsewhere.
	fw.fail(Service::AllocatePages, EFI_OUT_OF_RESOURCES).next();
	{
		page_block failed;
		EXPECT_EQ(failed.allocate(AllocateAnyPages, 4096, 0), EFI_OUT_OF_RESOURCES);
		EXPECT_EQ(failed.pages(), 0u);
		page_block adopted;
		adopted.adopt(kept, 1);
	}
	EXPECT_EQ(fw.page_allocations_in_use(), 0u);
	EXPECT_EQ(fw.call_count(Service::FreePages), 2u);
}

TEST_F(Firmware, PagesThatCannotBeUsedAreGivenBack)
{
	struct Case {
		const char *what;
		EFI_ALLOCATE_TYPE type;
		uint32_t address;
		EFI_PHYSICAL_ADDRESS answer;
	};
	const Case cases[] = {
		// The stub cannot reach it.
		{"a block reaching past 4 GiB", AllocateAnyPages, 0, 0xfffff000ull},
		{"a block above the highest address asked for", AllocateMaxAddress, 0x1fffffff,
		 0x1ffff000ull},
	};
	for (const Case &c : cases) {
		fw.tamper(Service::AllocatePages)
			.next()
			.returns(EFI_SUCCESS)
			.out([&](const fakefw::Arguments &a) {
				a.set<EFI_PHYSICAL_ADDRESS>(3, c.answer);
			});
		const size_t frees = fw.call_count(Service::FreePages);
		page_block block;
		EXPECT_EQ(block.allocate(c.type, 0x2000, c.address), EFI_OUT_OF_RESOURCES) << c.what;
		EXPECT_EQ(block.pages(), 0u) << c.what;
		EXPECT_EQ(fw.call_count(Service::FreePages) - frees, 1u) << c.what << ": given back";
		EXPECT_EQ(fw.take_misuse().size(), 1u) << c.what << ": the fake never gave that block";
	}
}

TEST_F(Firmware, PoolBlockFreesItsBlockUnlessReleased)
{
	void *kept = nullptr;
	{
		pool_block freed;
		ASSERT_EQ(freed.allocate(16, EfiACPIReclaimMemory), EFI_SUCCESS);
		EXPECT_EQ(fw.pool_block(freed.get())->type, EfiACPIReclaimMemory);
		pool_block released;
		ASSERT_EQ(released.allocate(8), EFI_SUCCESS);
		kept = released.release();
	}
	EXPECT_EQ(fw.pool_blocks_in_use(), 1u);
	EXPECT_TRUE(fw.pool_block(kept));
}

// A firmware that reports success without handing anything back: the helpers report a failure
// instead of passing a null pointer on.
TEST_F(Firmware, SuccessesWithNothingHandedBackAreFailures)
{
	auto *const untouched = reinterpret_cast<EFI_LOADED_IMAGE_PROTOCOL *>(0x1234);
	EFI_LOADED_IMAGE_PROTOCOL *image = untouched;
	fw.fail(Service::HandleProtocol, EFI_SUCCESS).nth(1);
	EXPECT_EQ(handle_protocol(fw.image_handle(), image), EFI_UNSUPPORTED);
	EXPECT_EQ(image, untouched);
	EXPECT_EQ(handle_protocol(fw.image_handle(), image), EFI_SUCCESS);
	EXPECT_EQ(image, &fw.loaded_image());

	fw.fail(Service::AllocatePool, EFI_SUCCESS).nth(1);
	pool_block block;
	EXPECT_EQ(block.allocate(16), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(block.get(), nullptr);

	// Pages: below a limit (the last byte of a page) or anywhere, the address the firmware
	// starts from is no page's, and nothing was allocated that could be given back.
	for (EFI_ALLOCATE_TYPE type : {AllocateMaxAddress, AllocateAnyPages}) {
		fw.fail(Service::AllocatePages, EFI_SUCCESS).next();
		page_block pages;
		EXPECT_EQ(pages.allocate(type, 0x2000, 0xffffffff), EFI_OUT_OF_RESOURCES) << type;
		EXPECT_EQ(pages.pages(), 0u) << type;
	}
	EXPECT_EQ(fw.call_count(Service::FreePages), 0u);
}

// The lookups of a device and of handles answered with success and nothing written: none found,
// not a null device or the buffer's old contents taken for handles.
TEST_F(Firmware, LookupsThatHandNothingBackFoundNothing)
{
	constexpr EFI_GUID VOLUME{0x3a4c1e55, 0x0b1d, 0x4f0e, {1, 2, 3, 4, 5, 6, 7, 8}};
	const fakefw::FileSystem &volume = fakefw::FileSystem::volume(fw, VOLUME, {});
	std::vector<uint8_t> path_bytes = fakefw::device_path(
		{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, fakefw::vendor_node_data(VOLUME)}});
	auto *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path_bytes.data());
	EFI_HANDLE device = reinterpret_cast<EFI_HANDLE>(0x1234);
	fw.fail(Service::LocateDevicePath, EFI_SUCCESS).next();
	EXPECT_EQ(locate_device_path<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(path, device), EFI_NOT_FOUND);
	EXPECT_EQ(device, reinterpret_cast<EFI_HANDLE>(0x1234)) << "left alone";
	EXPECT_EQ(locate_device_path<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(path, device), EFI_SUCCESS);
	EXPECT_EQ(device, volume.handle);

	UINTN size = 0;
	ASSERT_EQ(locate_handles<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(size, nullptr),
		  EFI_BUFFER_TOO_SMALL);
	ASSERT_EQ(size, sizeof(EFI_HANDLE));
	EFI_HANDLE found = fw.image_handle(); // what the buffer held before: a handle, not this one
	fw.fail(Service::LocateHandle, EFI_SUCCESS).next();
	EXPECT_EQ(locate_handles<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(size, &found), EFI_NOT_FOUND);
	EXPECT_EQ(locate_handles<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(size, &found), EFI_SUCCESS);
	EXPECT_EQ(found, volume.handle);

	// A buffer too short for one handle holds none, whatever the firmware answers.
	UINTN short_size = 2;
	uint16_t short_buffer = 0x5a5a;
	fw.tamper(Service::LocateHandle).next().returns(EFI_SUCCESS);
	EXPECT_EQ(locate_handles<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(
			  short_size, reinterpret_cast<EFI_HANDLE *>(&short_buffer)),
		  EFI_NOT_FOUND);
}

TEST_F(Firmware, ConfigurationTablesByGuid)
{
	EXPECT_EQ(find_config_table(TABLE_GUID), nullptr) << "no entries";
	int first = 1, second = 2, other = 3;
	fw.add_config_table(OTHER_GUID, &other);
	fw.add_config_table(TABLE_GUID, &first);
	fw.add_config_table(TABLE_GUID, &second);
	EXPECT_EQ(find_config_table<int>(TABLE_GUID), &first) << "the first of two entries";
	EXPECT_EQ(find_config_table<int>(OTHER_GUID), &other);

	int installed = 4;
	ASSERT_EQ(install_config_table(OTHER_GUID, &installed), EFI_SUCCESS);
	EXPECT_EQ(find_config_table<int>(OTHER_GUID), &installed) << "replaced";
	ASSERT_EQ(remove_config_table(OTHER_GUID), EFI_SUCCESS);
	EXPECT_EQ(find_config_table(OTHER_GUID), nullptr);
	EXPECT_EQ(remove_config_table(OTHER_GUID), EFI_NOT_FOUND);

	// A firmware that reports entries without an array gives nothing.
	EFI_SYSTEM_TABLE copy = *fw.system_table();
	copy.ConfigurationTable = nullptr;
	stub_system_table = &copy;
	EXPECT_EQ(find_config_table(TABLE_GUID), nullptr);
}

} // namespace
