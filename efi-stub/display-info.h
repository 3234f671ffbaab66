// The display information block: where the firmware's frame buffer is and how its pixels are laid
// out, for the kernel, as a configuration table under KOVRA_EFI_DISPLAY_INFO_TABLE_GUID.
#ifndef KOVRA_EFI_DISPLAY_INFO_H
#define KOVRA_EFI_DISPLAY_INFO_H

#include <stdint.h>

#include "uefi/graphics-output.h"

namespace efi_stub {

// 64 bytes, little endian, packed: the 32-bit words at 0x36 and 0x3a are unaligned. Every byte
// that no field names stays 0.
struct __attribute__((packed)) display_info_block {
	uint8_t reserved0[15];
	uint8_t display_type;
	uint8_t reserved1[2];
	uint16_t width;
	uint16_t height;
	uint16_t depth;
	uint32_t base;
	uint32_t size;
	uint8_t reserved2[4];
	uint16_t line_length;
	uint8_t red_size;
	uint8_t red_position;
	uint8_t green_size;
	uint8_t green_position;
	uint8_t blue_size;
	uint8_t blue_position;
	uint8_t reserved_size;
	uint8_t reserved_position;
	uint8_t reserved3[4];
	uint16_t fixed_one;
	uint8_t reserved4[2];
	uint32_t capabilities;
	uint32_t base_high;
	uint8_t reserved5[2];
};
static_assert(sizeof(display_info_block) == 64);
static_assert(offsetof(display_info_block, display_type) == 0x0f);
static_assert(offsetof(display_info_block, width) == 0x12);
static_assert(offsetof(display_info_block, base) == 0x18);
static_assert(offsetof(display_info_block, line_length) == 0x24);
static_assert(offsetof(display_info_block, reserved_position) == 0x2d);
static_assert(offsetof(display_info_block, fixed_one) == 0x32);
static_assert(offsetof(display_info_block, capabilities) == 0x36);
static_assert(offsetof(display_info_block, base_high) == 0x3a);

inline constexpr uint8_t DISPLAY_TYPE_EFI = 0x70;
inline constexpr uint32_t DISPLAY_CAPABILITY_BASE = 0x1;      // always set
inline constexpr uint32_t DISPLAY_CAPABILITY_BASE_HIGH = 0x2; // base_high is not 0

// A zeroed block installed as the configuration table, or none (nothing printed).
display_info_block *display_info_alloc();
// Removes the table entry, then frees the block; nothing for none. When the firmware refuses
// the removal the block stays allocated, since the table still points at it.
void display_info_free(display_info_block *block);
// Fills the block from the adapter's mode in force now (its Mode and Info read afresh). The
// caller has checked that both are there.
void fill_display_info(display_info_block *block, EFI_GRAPHICS_OUTPUT_PROTOCOL *adapter);
// The lowest set bit of mask and the span up to its highest set bit (gaps counted); 0, 0 for 0.
void mask_to_pos_size(uint32_t mask, uint8_t *position, uint8_t *size);

} // namespace efi_stub

#endif
