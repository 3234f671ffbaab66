// Image region protection over the memory attribute protocol: both ways to a read-only,
// executable code part and a non-executable data part, each call failing, and ranges that must
// not wrap.
#include "image-protection.h"

#include <gtest/gtest.h>

#include "stub-fixture.h"

using namespace efi_stub;
using fakefw::MemoryAttribute;
using fakefw::Service;

namespace {

constexpr uint32_t BASE = 0x40200000;
constexpr uint32_t IMAGE = 0x6000;
constexpr uint32_t CODE = 0x4000;

class ImageProtection : public efi_test::StubTest {
protected:
	size_t attribute_calls() const
	{
		return fw.call_count(MemoryAttribute::GetMemoryAttributes) +
		       fw.call_count(MemoryAttribute::SetMemoryAttributes) +
		       fw.call_count(MemoryAttribute::ClearMemoryAttributes);
	}
	// The one protocol of these tests, every page back at initial.
	MemoryAttribute &fresh(UINT64 initial)
	{
		if (!memory_)
			memory_ = &fw.add<MemoryAttribute>(nullptr);
		memory_->initial = initial;
		memory_->pages.clear();
		return *memory_;
	}
	// The attributes of each page of the region.
	std::vector<uint64_t> pages(const MemoryAttribute &memory, uint64_t base = BASE,
				  uint64_t size = IMAGE) const
	{
		std::vector<uint64_t> each;
		for (uint64_t off = 0; off < size; off += EFI_PAGE_SIZE)
			each.push_back(memory.attributes_of(base + off));
		return each;
	}

	MemoryAttribute *memory_ = nullptr;
};

constexpr uint64_t RO = EFI_MEMORY_RO, XP = EFI_MEMORY_XP;

TEST_F(ImageProtection, NoProtocolNoCallNoMessage)
{
	protect_image_region(BASE, IMAGE, CODE);
	EXPECT_EQ(fw.call_count(Service::LocateProtocol), 1u);
	EXPECT_EQ(console(), "");
}

TEST_F(ImageProtection, CodeReadOnlyAndExecutableDataNotExecutable)
{
	struct Case {
		const char *what;
		UINT64 initial;
		std::vector<uint64_t> after;
		size_t sets, clears;
	};
	const Case cases[] = {
		{"region execute-protected: the code part loses it", XP, {RO, RO, RO, RO, XP, XP}, 1,
		 1},
		{"region executable: the data part gains protection", 0, {RO, RO, RO, RO, XP, XP}, 2,
		 0},
	};
	for (const Case &c : cases) {
		MemoryAttribute &memory = fresh(c.initial);
		const size_t set_before = fw.call_count(MemoryAttribute::SetMemoryAttributes);
		const size_t clear_before = fw.call_count(MemoryAttribute::ClearMemoryAttributes);
		protect_image_region(BASE, IMAGE, CODE);
		EXPECT_EQ(pages(memory), c.after) << c.what;
		EXPECT_EQ(fw.call_count(MemoryAttribute::SetMemoryAttributes) - set_before, c.sets)
			<< c.what;
		EXPECT_EQ(fw.call_count(MemoryAttribute::ClearMemoryAttributes) - clear_before,
			  c.clears)
			<< c.what;
		EXPECT_EQ(console(), "") << c.what;
	}
}

TEST_F(ImageProtection, EachCallFailing)
{
	struct Case {
		const char *what;
		UINT64 initial;
		fakefw::CallName failing;
		UINT64 bits; // that the failing call sets or clears (0: it reads them)
		std::vector<uint64_t> after;
		std::string warning;
	};
	const Case cases[] = {
		{"reading the attributes", XP, MemoryAttribute::GetMemoryAttributes, 0,
		 {XP, XP, XP, XP, XP, XP},
		 "Failed to retrieve memory attributes for image region: 0x80000007"},
		{"the code part read-only", XP, MemoryAttribute::SetMemoryAttributes, RO,
		 {XP, XP, XP, XP, XP, XP}, "Failed to remap code region read-only"},
		{"the code part executable", XP, MemoryAttribute::ClearMemoryAttributes, XP,
		 {RO | XP, RO | XP, RO | XP, RO | XP, XP, XP}, "Failed to remap code region executable"},
		{"the data part not executable", 0, MemoryAttribute::SetMemoryAttributes, XP,
		 {RO, RO, RO, RO, 0, 0}, "Failed to remap data region non-executable"},
	};
	for (const Case &c : cases) {
		fw.clear_console();
		MemoryAttribute &memory = fresh(c.initial);
		fakefw::Fault &fault = fw.fail(c.failing, EFI_DEVICE_ERROR).next();
		if (c.bits)
			fault.when([bits = c.bits](const fakefw::Arguments &a) {
				return a.at<UINT64>(2) == bits;
			});
		protect_image_region(BASE, IMAGE, CODE);
		EXPECT_EQ(pages(memory), c.after) << c.what << ": nothing is undone";
		EXPECT_EQ(console(), "EFI stub: WARNING: " + c.warning + "\r\n") << c.what;
	}
}

// Attributes read with success and nothing written: the read failed, as in the table above, and
// the region is not taken for one without execute protection.
TEST_F(ImageProtection, UnansweredAttributesAreAFailedRead)
{
	MemoryAttribute &memory = fresh(0);
	fw.fail(MemoryAttribute::GetMemoryAttributes, EFI_SUCCESS).next();
	protect_image_region(BASE, IMAGE, CODE);
	EXPECT_EQ(pages(memory), std::vector<uint64_t>(6, 0));
	EXPECT_EQ(console(), "EFI stub: WARNING: Failed to retrieve memory attributes for image "
			     "region: 0x80000007\r\n");
}

TEST_F(ImageProtection, RangesDoNotWrap)
{
	MemoryAttribute &memory = fresh(0);

	// A code part larger than the image would leave a data part of nearly 4 GiB.
	protect_image_region(BASE, CODE, IMAGE);
	EXPECT_EQ(attribute_calls(), 0u);
	EXPECT_EQ(pages(memory), std::vector<uint64_t>(6, 0));

	// A region that reaches 4 GiB: its data part starts there, not at 0.
	protect_image_region(0xffffc000, 0x8000, 0x4000);
	EXPECT_EQ(pages(memory, 0xffffc000, 0x8000), (std::vector<uint64_t>{RO, RO, RO, RO, XP, XP,
									   XP, XP}));
	EXPECT_EQ(memory.attributes_of(0), 0u);
	EXPECT_EQ(console(), "");
}

} // namespace
