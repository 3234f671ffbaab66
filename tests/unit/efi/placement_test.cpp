// Kernel placement: the 2 MiB-aligned kernel base in the first fitting range, what is kept and
// given back, the refusal of a kernel that does not fit its room, and relocate_image.
#include "placement.h"

#include <gtest/gtest.h>

#include <cstring>

#include "memory-map.h"
#include "stub-fixture.h"

using namespace efi_stub;
using efi_test::MiB;
using efi_test::PAGE;
using efi_test::UNTOUCHED;
using fakefw::FakeFirmware;
using fakefw::Service;

namespace {

// One 40 MiB range of conventional memory at a fixed address (in the map only, claimed with
// AllocateAddress), and a backed megabyte for the stub's pool.
FakeFirmware::Config range_at(uint32_t start)
{
	FakeFirmware::Config config;
	config.regions = {{EfiConventionalMemory, 40 * MiB / PAGE, 0, start},
			  {EfiConventionalMemory, MiB / PAGE}};
	return config;
}

struct Outputs {
	uint32_t image_addr = UNTOUCHED, image_size = UNTOUCHED, reserve_addr = UNTOUCHED,
		 reserve_size = UNTOUCHED;
	EFI_STATUS reserve()
	{
		return reserve_kernel_region(&image_addr, &image_size, &reserve_addr, &reserve_size);
	}
	bool untouched() const
	{
		return image_addr == UNTOUCHED && image_size == UNTOUCHED &&
		       reserve_addr == UNTOUCHED && reserve_size == UNTOUCHED;
	}
};

// Where the kernel goes for each place the 34 MiB block can start, a 2 MiB boundary at
// 0x10000000: its base, and the bytes given back in front of and behind the 32 MiB kept from
// base + 0x3000. A start up to three pages past the boundary keeps that boundary as the base;
// from four pages on, the base is the next boundary.
TEST(KernelBase, ByWhereTheBlockStarts)
{
	struct Case {
		uint32_t block; // where the first fit claims the block
		uint32_t kernel_base;
		uint32_t head; // bytes given back from the block's start (0: none)
		uint32_t tail; // bytes given back from the kept region's end
		bool rounded_up;
	};
	const Case cases[] = {
		{0x10000000, 0x10000000, 0x3000, 0x1fd000, false},
		{0x10001000, 0x10000000, 0x2000, 0x1fe000, false},
		{0x10002000, 0x10000000, 0x1000, 0x1ff000, false},
		{0x10003000, 0x10000000, 0, 0x200000, false},
		{0x10004000, 0x10200000, 0x1ff000, 0x1000, true},
		{0x10100000, 0x10200000, 0x103000, 0xfd000, true},
		{0x101ff000, 0x10200000, 0x4000, 0x1fc000, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "block at 0x" << std::hex << c.block);
		efi_test::CaseFirmware fw(range_at(c.block));
		stub_log_level = DEBUG_LOG_LEVEL;
		std::vector<std::pair<uint64_t, UINTN>> frees;
		fw.tamper(Service::FreePages).out([&](const fakefw::Arguments &a) {
			frees.emplace_back(a.at<EFI_PHYSICAL_ADDRESS>(0), a.at<UINTN>(1));
		});

		Outputs out;
		ASSERT_EQ(out.reserve(), EFI_SUCCESS);
		EXPECT_EQ(out.image_addr, c.kernel_base + 0x8000);
		EXPECT_EQ(out.image_size, 0u);
		EXPECT_EQ(out.reserve_addr, c.kernel_base + 0x3000);
		EXPECT_EQ(out.reserve_size, 32 * MiB);

		// Exactly the kept region stays allocated, and the block is given back around it.
		ASSERT_EQ(fw.page_allocations_in_use(), 1u);
		EXPECT_EQ(fw.page_allocations()[0].start, c.kernel_base + 0x3000);
		EXPECT_EQ(fw.page_allocations()[0].pages, 32 * MiB / PAGE);
		std::vector<std::pair<uint64_t, UINTN>> expected;
		if (c.head)
			expected.emplace_back(c.block, c.head / PAGE);
		expected.emplace_back(c.kernel_base + 0x3000 + 32 * MiB, c.tail / PAGE);
		EXPECT_EQ(frees, expected);

		char printed[256];
		if (c.rounded_up)
			snprintf(printed, sizeof printed,
				 "EFI stub: Free memory starts at 0x%x, setting kernel_base to 0x%x\r\n"
				 "EFI stub: DEBUG: image addr == 0x%x, reserve_addr == 0x%x\r\n",
				 c.block, c.kernel_base, c.kernel_base + 0x8000, c.kernel_base + 0x3000);
		else
			snprintf(printed, sizeof printed,
				 "EFI stub: DEBUG: image addr == 0x%x, reserve_addr == 0x%x\r\n",
				 c.kernel_base + 0x8000, c.kernel_base + 0x3000);
		EXPECT_EQ(fw.console_text(), printed);
		EXPECT_EQ(fw.pool_blocks_in_use(), 0u);
	}
}

class Placement : public efi_test::StubTest {};

TEST_F(Placement, TheDebugMessageNeedsTheDebugLevel)
{
	Outputs out;
	ASSERT_EQ(out.reserve(), EFI_SUCCESS);
	EXPECT_EQ(console().find("DEBUG"), std::string::npos);
}

// 33 MiB of memory: no range holds the 34 MiB block.
class SmallMemory : public efi_test::StubTest {
protected:
	SmallMemory() : StubTest(FakeFirmware::one_region(33 * MiB)) {}
};

TEST_F(SmallMemory, NoRangeHoldsTheBlock)
{
	Outputs out;
	EXPECT_EQ(out.reserve(), EFI_NOT_FOUND);
	EXPECT_TRUE(out.untouched());
	EXPECT_EQ(fw.page_allocations_in_use(), 0u);
	EXPECT_EQ(fw.pool_blocks_in_use(), 0u);
	EXPECT_EQ(console(), "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n");
}

TEST_F(Placement, AKernelThatDoesNotFitItsRoomIsRefusedBeforeAnythingIsReserved)
{
	constexpr uint32_t ROOM = 32 * MiB - 0x5000; // from image_addr to the end of the kept region
	struct Case {
		uint32_t decoded, bss;
		bool fits;
	};
	const Case cases[] = {
		{0x00500000, 0x40000, true},
		{ROOM - 0x40000, 0x40000, true},
		{ROOM - 0x40000 + 1, 0x40000, false},
		{ROOM, 0, true},
		{0, ROOM + 1, false},
		{ROOM + 1, 0, false},
		{0xffffffff, 1, false},      // the sum wraps to 0 in 32 bits
		{0xfffff000, 0x2000, false}, // and here to 0x1000
		{1, 0xffffffff, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.decoded << " + " << c.bss);
		fw.clear_console();
		fw.kernel_sizes() = {c.decoded, c.bss};
		const size_t calls = fw.call_count(Service::GetMemoryMap) +
				     fw.call_count(Service::AllocatePages) +
				     fw.call_count(Service::AllocatePool);
		Outputs out;
		if (c.fits) {
			ASSERT_EQ(out.reserve(), EFI_SUCCESS);
			EXPECT_EQ(console().find("ERROR"), std::string::npos);
			free_page_block(out.reserve_size, out.reserve_addr);
			continue;
		}
		EXPECT_EQ(out.reserve(), EFI_BUFFER_TOO_SMALL);
		EXPECT_TRUE(out.untouched());
		EXPECT_EQ(fw.call_count(Service::GetMemoryMap) + fw.call_count(Service::AllocatePages) +
				  fw.call_count(Service::AllocatePool),
			  calls);
		char printed[160];
		snprintf(printed, sizeof printed,
			 "EFI stub: ERROR: Kernel of 0x%x bytes with 0x%x bytes of BSS does not fit "
			 "the 0x1ffb000 bytes kept for it\r\n",
			 c.decoded, c.bss);
		EXPECT_EQ(console(), printed);
	}
	EXPECT_EQ(fw.page_allocations_in_use(), 0u);
}

// ---- relocate_image --------------------------------------------------------------------------

TEST_F(Placement, RelocateRefusesWhatCannotBeCopied)
{
	uint32_t addr = 0x1000;
	EXPECT_EQ(relocate_image(nullptr, 16, 16, 0, PAGE, 0), EFI_INVALID_PARAMETER);
	EXPECT_EQ(relocate_image(&addr, 0, 16, 0, PAGE, 0), EFI_INVALID_PARAMETER);
	EXPECT_EQ(relocate_image(&addr, 17, 16, 0, PAGE, 0), EFI_INVALID_PARAMETER);
	EXPECT_EQ(addr, 0x1000u);
	EXPECT_EQ(fw.call_count(Service::AllocatePages), 0u);
	EXPECT_EQ(console(), "");
}

TEST_F(Placement, RelocateCopiesToThePreferredAddressOrTheFirstFit)
{
	std::vector<uint8_t> image(3 * PAGE + 5);
	for (size_t i = 0; i < image.size(); ++i)
		image[i] = uint8_t(i * 7 + 1);
	const uint32_t source = uint32_t(reinterpret_cast<uintptr_t>(image.data()));
	const uint32_t conventional = uint32_t(fw.region_start(2));

	struct Case {
		const char *what;
		uint32_t preferred;
		uint32_t expected;
	};
	const uint32_t min_addr = conventional + 5 * PAGE;
	const uint32_t first_fit = ((min_addr - 1) | (2 * MiB - 1)) + 1;
	const Case cases[] = {
		{"preferred address free", conventional + 4 * MiB, conventional + 4 * MiB},
		{"preferred address taken by the firmware", uint32_t(fw.region_start(0)), first_fit},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		uint32_t addr = source;
		ASSERT_EQ(relocate_image(&addr, uint32_t(image.size()), uint32_t(image.size()),
					 c.preferred, 2 * MiB, min_addr),
			  EFI_SUCCESS);
		EXPECT_EQ(addr, c.expected);
		EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(uintptr_t(addr)), image.data(),
				      image.size()),
			  0);
		EXPECT_EQ(fw.page_allocations().back().start, addr);
		EXPECT_EQ(fw.page_allocations().back().pages, 4u);
		free_page_block(uint32_t(image.size()), addr);
	}
	EXPECT_EQ(console(), "");
}

TEST_F(Placement, RelocateWithoutAnyPlace)
{
	fw.fail(Service::AllocatePages, EFI_OUT_OF_RESOURCES);
	uint32_t addr = 0x1000;
	EXPECT_EQ(relocate_image(&addr, 16, PAGE, 0x40000000, PAGE, 0), EFI_NOT_FOUND);
	EXPECT_EQ(addr, 0x1000u);
	EXPECT_EQ(console(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");
}

} // namespace
