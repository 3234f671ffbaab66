// The graphics request of the command line: the text behind "video=efifb:" parsed into one
// record that the graphics set-up reads.
#ifndef KOVRA_EFI_GRAPHICS_OPTION_H
#define KOVRA_EFI_GRAPHICS_OPTION_H

#include <stdint.h>

namespace efi_stub {

enum graphics_option_kind : uint32_t {
	GRAPHICS_OPTION_NONE = 0,
	GRAPHICS_OPTION_MODE = 1,
	GRAPHICS_OPTION_RESOLUTION = 2,
	GRAPHICS_OPTION_AUTO = 3,
	GRAPHICS_OPTION_LIST = 4,
};

inline constexpr int32_t GRAPHICS_FORMAT_RGB = 0;
inline constexpr int32_t GRAPHICS_FORMAT_BGR = 1;
inline constexpr int32_t GRAPHICS_FORMAT_ANY = -1;

struct graphics_option_record {
	uint32_t kind;
	uint32_t mode_or_width;
	uint32_t height;
	int32_t format;
	uint8_t depth;
};
static_assert(sizeof(graphics_option_record) == 20);

// Parses the comma-separated items of text into graphics_option; items that do not parse are
// skipped and leave the record alone.
void parse_graphics_option(const char *text);

} // namespace efi_stub

#endif
