// The display information block: created zeroed and installed before the graphics set-up,
// filled from the mode in force once that is settled, removed again when the boot fails.
#include "display-info.h"

#include <string.h>

#include "firmware.h"
#include "stub-data.h"

namespace efi_stub {

namespace {

// Bit index of the lowest and the highest set bit of a non-zero value.
int lowest_bit(uint32_t value) { return __builtin_ctz(value); }
int highest_bit(uint32_t value) { return 31 - __builtin_clz(value); }

// Size and position of one colour channel, in bits.
struct channel {
	uint8_t size;
	uint8_t position;
};

// The four channels of a pixel: red, green, blue, reserved.
void set_channels(display_info_block *block, const channel (&c)[4])
{
	block->red_size = c[0].size;
	block->red_position = c[0].position;
	block->green_size = c[1].size;
	block->green_position = c[1].position;
	block->blue_size = c[2].size;
	block->blue_position = c[2].position;
	block->reserved_size = c[3].size;
	block->reserved_position = c[3].position;
}

} // namespace

void mask_to_pos_size(uint32_t mask, uint8_t *position, uint8_t *size)
{
	if (mask == 0) {
		*position = 0;
		*size = 0;
		return;
	}
	*position = static_cast<uint8_t>(lowest_bit(mask));
	*size = static_cast<uint8_t>(highest_bit(mask) - lowest_bit(mask) + 1);
}

display_info_block *display_info_alloc()
{
	pool_block block;
	if (block.allocate(sizeof(display_info_block), EfiACPIReclaimMemory) != EFI_SUCCESS)
		return nullptr;
	memset(block.get(), 0, sizeof(display_info_block));
	if (install_config_table(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID, block.get()) != EFI_SUCCESS)
		return nullptr; // the block frees itself
	return static_cast<display_info_block *>(block.release());
}

void display_info_free(display_info_block *block)
{
	if (!block)
		return;
	remove_config_table_and_free(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID, block);
}

void fill_display_info(display_info_block *block, EFI_GRAPHICS_OUTPUT_PROTOCOL *adapter)
{
	const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *mode = adapter->Mode;
	const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = mode->Info;

	block->display_type = DISPLAY_TYPE_EFI;
	block->width = static_cast<uint16_t>(info->HorizontalResolution);
	block->height = static_cast<uint16_t>(info->VerticalResolution);

	const uint64_t base = mode->FrameBufferBase;
	block->base = static_cast<uint32_t>(base);
	block->base_high = static_cast<uint32_t>(base >> 32);
	uint32_t capabilities = DISPLAY_CAPABILITY_BASE;
	if (block->base_high != 0)
		capabilities |= DISPLAY_CAPABILITY_BASE_HIGH;
	block->fixed_one = 1;

	const uint32_t pixels_per_line = info->PixelsPerScanLine;
	switch (info->PixelFormat) {
	case PixelRedGreenBlueReserved8BitPerColor:
		set_channels(block, {{8, 0}, {8, 8}, {8, 16}, {8, 24}});
		block->depth = 32;
		block->line_length = static_cast<uint16_t>(pixels_per_line * 4);
		break;
	case PixelBitMask: {
		const EFI_PIXEL_BITMASK &masks = info->PixelInformation;
		channel c[4];
		const uint32_t each[4] = {masks.RedMask, masks.GreenMask, masks.BlueMask,
					  masks.ReservedMask};
		uint32_t depth = 0;
		for (int i = 0; i < 4; ++i) {
			mask_to_pos_size(each[i], &c[i].position, &c[i].size);
			depth += c[i].size;
		}
		set_channels(block, c);
		block->depth = static_cast<uint16_t>(depth);
		block->line_length = static_cast<uint16_t>(pixels_per_line * depth / 8);
		break;
	}
	default: // blue, green, red, reserved; also every format without a layout of its own
		set_channels(block, {{8, 16}, {8, 8}, {8, 0}, {8, 24}});
		block->depth = 32;
		block->line_length = static_cast<uint16_t>(pixels_per_line * 4);
		break;
	}

	block->size = static_cast<uint32_t>(block->line_length) * block->height;
	block->capabilities = capabilities;
}

} // namespace efi_stub
