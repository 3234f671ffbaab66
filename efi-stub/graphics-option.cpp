// The graphics request behind "video=efifb:": a list of items, each a mode number, a resolution,
// "auto" or "list". An item that does not parse changes nothing.
#include "graphics-option.h"

#include <string.h>

#include "stub-data.h"
#include "text.h"

namespace efi_stub {

namespace {

// The end of an item: its NUL (stays) or a ',' (consumed).
bool at_item_end(const char *&p)
{
	if (*p == ',') {
		++p;
		return true;
	}
	return *p == '\0';
}

// "mode=" and a number in any base.
bool parse_mode_item(const char *&item)
{
	static constexpr char MODE_PREFIX[] = "mode=";
	if (!starts_with_prefix(item, MODE_PREFIX))
		return false;
	const char *p;
	uint64_t mode = str_to_u64(item + sizeof MODE_PREFIX - 1, &p, 0);
	if (!at_item_end(p))
		return false;
	graphics_option.kind = GRAPHICS_OPTION_MODE;
	graphics_option.mode_or_width = static_cast<uint32_t>(mode);
	item = p;
	return true;
}

// Width "x" height, optionally "-rgb", "-bgr" or "-" depth.
bool parse_resolution_item(const char *&item)
{
	if (!is_decimal_digit(*item))
		return false;
	const char *p;
	uint64_t width = str_to_u64(item, &p, 10);
	if (p[0] != 'x' || !is_decimal_digit(p[1]))
		return false;
	uint64_t height = str_to_u64(p + 1, &p, 10);
	int32_t format = GRAPHICS_FORMAT_ANY;
	uint8_t depth = 0;
	if (*p == '-') {
		++p;
		if (starts_with_prefix(p, "rgb")) {
			format = GRAPHICS_FORMAT_RGB;
			p += 3;
		} else if (starts_with_prefix(p, "bgr")) {
			format = GRAPHICS_FORMAT_BGR;
			p += 3;
		} else if (is_decimal_digit(*p)) {
			depth = static_cast<uint8_t>(str_to_u64(p, &p, 10));
		} else {
			return false;
		}
	}
	if (!at_item_end(p))
		return false;
	graphics_option.kind = GRAPHICS_OPTION_RESOLUTION;
	graphics_option.mode_or_width = static_cast<uint32_t>(width);
	graphics_option.height = static_cast<uint32_t>(height);
	graphics_option.format = format;
	graphics_option.depth = depth;
	item = p;
	return true;
}

// A word that stands alone as an item.
bool parse_word_item(const char *&item, const char *word, graphics_option_kind kind)
{
	if (!starts_with_prefix(item, word))
		return false;
	const char *p = item + strlen(word);
	if (!at_item_end(p))
		return false;
	graphics_option.kind = kind;
	item = p;
	return true;
}

} // namespace

void parse_graphics_option(const char *text)
{
	const char *p = text;
	while (*p) {
		if (parse_mode_item(p) || parse_resolution_item(p) ||
		    parse_word_item(p, "auto", GRAPHICS_OPTION_AUTO) ||
		    parse_word_item(p, "list", GRAPHICS_OPTION_LIST))
			continue;
		const char *comma = strchr(p, ',');
		p = comma ? comma + 1 : p + strlen(p);
	}
}

} // namespace efi_stub
