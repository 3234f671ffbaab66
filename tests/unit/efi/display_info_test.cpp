// The display information block: its 64 bytes for each pixel format, the colour layout of bit
// masks, the table it lives in, and its removal.
#include "display-info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "stub-fixture.h"

using namespace efi_stub;
using fakefw::GraphicsOutput;
using fakefw::Service;

namespace {

// These tests check how the stub describes a graphics adapter's mode in a 64-byte display
// information block, and how it publishes that block in the firmware's configuration table. The
// fixture adds a fake adapter with one mode and a given frame buffer, fills a zeroed block from
// its protocol, and returns the block. The block is then compared byte for byte with golden hex
// strings, or field by field against colour layout, depth, line length and size. Other tests check
// allocation, table install and removal against fake firmware that can be told to fail single
// calls.
class DisplayInfo : public efi_test::StubTest {
protected:
	// The block that fill_display_info writes for one adapter in mode info.
	display_info_block filled(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &info,
				  EFI_PHYSICAL_ADDRESS frame_buffer)
	{
		GraphicsOutput &gop = fw.add<GraphicsOutput>(nullptr, std::vector{info}, 0, frame_buffer);
		display_info_block block;
		// Zeroing first makes any byte that fill_display_info leaves unwritten, padding included,
		// compare as zero against the golden strings.
		std::memset(&block, 0, sizeof block);
		fill_display_info(&block, &gop.protocol);
		return block;
	}
};

// 64 bytes written as hexadecimal pairs.
std::vector<uint8_t> bytes_of(const char *hex)
{
	std::istringstream in(hex);
	std::vector<uint8_t> bytes;
	unsigned value;
	// Reading stops at the end or at the first token that is not hex, so a malformed string yields
	// fewer bytes, and the 64-byte assert below catches that.
	while (in >> std::hex >> value)
		bytes.push_back(static_cast<uint8_t>(value));
	return bytes;
}

std::vector<uint8_t> bytes_of(const display_info_block &block)
{
	// This copies the raw object, padding included, so comparisons rely on the block having been
	// zeroed before it was filled.
	const auto *raw = reinterpret_cast<const uint8_t *>(&block);
	return {raw, raw + sizeof block};
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode(UINT32 width, UINT32 height, UINT32 format,
					  EFI_PIXEL_BITMASK masks, UINT32 pixels_per_line)
{
	// The format is passed as UINT32 and cast, so values outside the named formats, such as 7
	// below, can be given.
	return {0, width, height, static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(format), masks,
		pixels_per_line};
}

TEST(MaskToPosSize, SpanOfTheMask)
{
	struct Case {
		uint32_t mask;
		uint8_t position, size;
	};
	// Position is the lowest set bit and size runs up to the highest set bit, gaps included:
	// 0x0f0f spans bits 0 to 11, giving 0 and 12. A zero mask gives 0 and 0.
	const Case cases[] = {
		{0, 0, 0},          {0xf800, 11, 5},   {0x07e0, 5, 6},     {0x001f, 0, 5},
		{0x0f0f, 0, 12},    {0xff0000, 16, 8}, {0x80000000, 31, 1}, {0xffffffff, 0, 32},
	};
	for (const Case &c : cases) {
		// The 0xee sentinels show up if the function leaves an output unwritten, most of all for
		// the zero mask.
		uint8_t position = 0xee, size = 0xee;
		mask_to_pos_size(c.mask, &position, &size);
		EXPECT_EQ(position, c.position) << std::hex << c.mask;
		EXPECT_EQ(size, c.size) << std::hex << c.mask;
	}
}

TEST_F(DisplayInfo, GoldenBlocks)
{
	struct Case {
		const char *what;
		EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
		EFI_PHYSICAL_ADDRESS frame_buffer;
		const char *bytes;
	};
	const Case cases[] = {
		{"rgb, 800x600, frame buffer below 4 GiB",
		 mode(800, 600, PixelRedGreenBlueReserved8BitPerColor, {}, 800), 0x3f000000,
		 "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 70"
		 " 00 00 20 03 58 02 20 00 00 00 00 3f 00 4c 1d 00"
		 " 00 00 00 00 80 0c 08 00 08 08 08 10 08 18 00 00"
		 " 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00"},
		{"bgr, 1024x768, frame buffer above 4 GiB",
		 mode(1024, 768, PixelBlueGreenRedReserved8BitPerColor, {}, 1024), 0x123456000,
		 "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 70"
		 " 00 00 00 04 00 03 20 00 00 60 45 23 00 00 30 00"
		 " 00 00 00 00 00 10 08 10 08 08 08 00 08 18 00 00"
		 " 00 00 01 00 00 00 03 00 00 00 01 00 00 00 00 00"},
		{"bit masks 5-6-5, 656 pixels per line",
		 mode(640, 480, PixelBitMask, {0xf800, 0x07e0, 0x001f, 0}, 656), 0x3f000000,
		 "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 70"
		 " 00 00 80 02 e0 01 10 00 00 00 00 3f 00 9c 09 00"
		 " 00 00 00 00 20 05 05 0b 06 05 05 00 00 00 00 00"
		 " 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00"},
	};
	for (const Case &c : cases) {
		const std::vector<uint8_t> expected = bytes_of(c.bytes);
		// A short or overlong golden string fails here instead of as a confusing byte mismatch.
		ASSERT_EQ(expected.size(), 64u) << c.what;
		EXPECT_EQ(bytes_of(filled(c.info, c.frame_buffer)), expected) << c.what;
	}
}

TEST_F(DisplayInfo, ColourLayoutDepthAndLineLength)
{
	struct Case {
		const char *what;
		EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
		uint8_t layout[8]; // red, green, blue, reserved: size and position
		uint16_t depth, width, line_length;
		uint32_t size;
	};
	// The line length is pixels per line times depth over eight, and size is line length times
	// height. 800 × 32 / 8 gives 3200. With green and reserved missing, depth is the sum of the
	// sizes, 8 + 8 = 16, so the line is 1600. 16400 × 4 = 65600 is truncated to 64, and size
	// follows as 64 × 10. Masks of 2 + 2 + 2 bits give depth 6, so 3 pixels take 18 bits, rounded
	// down to 2 bytes, and size is 2 × 2 = 4.
	const Case cases[] = {
		{"masks of the bgr layout", mode(800, 600, PixelBitMask,
						 {0xff0000, 0xff00, 0xff, 0xff000000}, 800),
		 {8, 16, 8, 8, 8, 0, 8, 24}, 32, 800, 3200, 3200u * 600},
		{"a gap: no green, no reserved bits",
		 mode(800, 600, PixelBitMask, {0xff0000, 0, 0xff, 0}, 800),
		 {8, 16, 0, 0, 8, 0, 0, 0}, 16, 800, 1600, 1600u * 600},
		{"a format without a layout of its own is bgr", mode(800, 600, 7, {}, 800),
		 {8, 16, 8, 8, 8, 0, 8, 24}, 32, 800, 3200, 3200u * 600},
		{"more pixels per line than the width",
		 mode(1000, 10, PixelRedGreenBlueReserved8BitPerColor, {}, 1024),
		 {8, 0, 8, 8, 8, 16, 8, 24}, 32, 1000, 4096, 40960},
		{"a line of 65,600 bytes keeps its low 16 bits",
		 mode(16400, 10, PixelRedGreenBlueReserved8BitPerColor, {}, 16400),
		 {8, 0, 8, 8, 8, 16, 8, 24}, 32, 16400, 64, 640},
		{"bit-mask lines round down to whole bytes",
		 mode(3, 2, PixelBitMask, {0x3, 0xc, 0x30, 0}, 3), {2, 0, 2, 2, 2, 4, 0, 0}, 6, 3,
		 2, 4},
	};
	for (const Case &c : cases) {
		// The frame buffer address is fixed here because only the layout, depth, width, line
		// length and size fields are checked.
		const display_info_block b = filled(c.info, 0x3f000000);
		const uint8_t layout[8] = {b.red_size,  b.red_position,  b.green_size,
					   b.green_position, b.blue_size, b.blue_position,
					   b.reserved_size, b.reserved_position};
		EXPECT_EQ(std::vector<uint8_t>(layout, layout + 8),
			  std::vector<uint8_t>(c.layout, c.layout + 8))
			<< c.what;
		EXPECT_EQ(b.depth, c.depth) << c.what;
		EXPECT_EQ(b.width, c.width) << c.what;
		EXPECT_EQ(b.line_length, c.line_length) << c.what;
		EXPECT_EQ(b.size, c.size) << c.what;
	}
}

TEST_F(DisplayInfo, FillReadsTheModeInForce)
{
	GraphicsOutput &gop = fw.add<GraphicsOutput>(
		nullptr, std::vector{GraphicsOutput::mode(640, 480), GraphicsOutput::mode(800, 600)});
	// With mode 1 in force, a fill that read mode 0 would report 640x480.
	gop.select(1);
	display_info_block block{};
	fill_display_info(&block, &gop.protocol);
	EXPECT_EQ(block.width, 800);
	EXPECT_EQ(block.height, 600);
}

TEST_F(DisplayInfo, AllocInstallsAZeroedReclaimBlock)
{
	display_info_block *block = display_info_alloc();
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(fw.config_table(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID), block);
	const std::optional<fakefw::PoolBlock> pool = fw.pool_block(block);
	ASSERT_TRUE(pool);
	EXPECT_EQ(pool->type, EfiACPIReclaimMemory);
	EXPECT_EQ(pool->size, 64u);
	// Fake pool memory is poisoned, so a zero block shows that the alloc cleared it itself.
	EXPECT_EQ(bytes_of(*block), std::vector<uint8_t>(64, 0)) << "pool memory comes poisoned";

	display_info_free(block);
	EXPECT_EQ(fw.config_table(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID), nullptr);
	EXPECT_EQ(fw.pool_blocks_in_use(), 0u);
	EXPECT_EQ(console(), "");
}

TEST_F(DisplayInfo, AllocFailuresLeaveNothing)
{
	for (fakefw::CallName failing : {Service::AllocatePool, Service::InstallConfigurationTable}) {
		// Each service fails only on its next call. A failed table install must also free the pool
		// block it had already allocated.
		fw.fail(failing, EFI_OUT_OF_RESOURCES).next();
		EXPECT_EQ(display_info_alloc(), nullptr) << failing;
		EXPECT_EQ(fw.config_table(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID), nullptr) << failing;
		EXPECT_EQ(fw.pool_blocks_in_use(), 0u) << failing;
	}
	EXPECT_EQ(console(), "");
}

TEST_F(DisplayInfo, FreeKeepsTheBlockTheFirmwareStillPointsAt)
{
	display_info_block *block = display_info_alloc();
	ASSERT_NE(block, nullptr);
	// When removal is refused, the block stays allocated, because freeing it would leave the
	// configuration table pointing at freed memory.
	efi_test::refuse_table_removal(fw, KOVRA_EFI_DISPLAY_INFO_TABLE_GUID);
	display_info_free(block);
	EXPECT_EQ(fw.config_table(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID), block);
	EXPECT_TRUE(fw.pool_block(block)) << "the table points at a live block";
	EXPECT_EQ(console(), "");
}

TEST_F(DisplayInfo, FreeOfNoneCallsNothing)
{
	display_info_free(nullptr);
	// A null block returns before any firmware service is called.
	EXPECT_TRUE(fw.calls().empty());
}

} // namespace
