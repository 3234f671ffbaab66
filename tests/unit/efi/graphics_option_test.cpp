// The graphics request behind "video=efifb:".
#include "graphics-option.h"
#include "text.h"

#include <gtest/gtest.h>

#include "stub-fixture.h"

using namespace efi_stub;

namespace efi_stub {

// Compares all five fields, so a case also fails when an item writes a field it should leave
// alone; it sits in efi_stub so that EXPECT_EQ finds it by argument-dependent lookup.
bool operator==(const graphics_option_record &a, const graphics_option_record &b)
{
	return a.kind == b.kind && a.mode_or_width == b.mode_or_width && a.height == b.height &&
	       a.format == b.format && a.depth == b.depth;
}

// Prints a record in failure messages; depth goes through int so it shows as a number even if its
// type is a character type.
std::ostream &operator<<(std::ostream &out, const graphics_option_record &r)
{
	return out << "{kind " << r.kind << ", " << r.mode_or_width << ", " << r.height << ", format "
		   << r.format << ", depth " << int(r.depth) << "}";
}

} // namespace efi_stub

namespace {

class GraphicsOption : public efi_test::StubTest {};

TEST_F(GraphicsOption, Items)
{
	// Each text parsed over a record that holds leftovers, so that the fields an item must
	// not write show.
	const graphics_option_record before{GRAPHICS_OPTION_NONE, 11, 22, 33, 44};
	constexpr uint32_t mode = GRAPHICS_OPTION_MODE,
			   resolution = GRAPHICS_OPTION_RESOLUTION, automatic = GRAPHICS_OPTION_AUTO,
			   list = GRAPHICS_OPTION_LIST;
	struct Case {
		const char *text;
		graphics_option_record after;
	};
	// Worked cases: "1024x768-288" keeps depth 32, the low 8 bits of 288; "4294967296x1" gives
	// width 0, as 2^32 keeps none of its low 32 bits; "mode=010" reads as octal 8, while "mode=08"
	// is rejected. A mode item writes only mode_or_width, a resolution item all four numbers
	// (format -1 and depth 0 when absent), and a failing item nothing.
	const Case cases[] = {
		{"", before},
		{",,,", before},
		{"auto", {automatic, 11, 22, 33, 44}},
		{"list,auto", {automatic, 11, 22, 33, 44}},
		{"auto,junk", {automatic, 11, 22, 33, 44}},
		{"autox", before},
		{"Auto", before},
		{" auto", before},
		{"list", {list, 11, 22, 33, 44}},
		{"1024x768", {resolution, 1024, 768, -1, 0}},
		{"1024x768-bgr", {resolution, 1024, 768, 1, 0}},
		{"1024x768-rgb", {resolution, 1024, 768, 0, 0}},
		{"1024x768-24", {resolution, 1024, 768, -1, 24}},
		{"1024x768-288", {resolution, 1024, 768, -1, 32}},
		{"1024x768-0", {resolution, 1024, 768, -1, 0}},
		{"1024X768", before},
		{"1024x", before},
		{"1024x768-", before},
		{"1024x768-rgbx", before},
		{"1024x768-24x", before},
		{"x768", before},
		{"4294967296x1", {resolution, 0, 1, -1, 0}},
		{"mode=", {mode, 0, 22, 33, 44}},
		{"mode=,", {mode, 0, 22, 33, 44}},
		{"mode=0x10", {mode, 16, 22, 33, 44}},
		{"mode=010", {mode, 8, 22, 33, 44}},
		{"mode=08", before},
		{"mode=abc", before},
		{"mode=4294967297", {mode, 1, 22, 33, 44}},
		{"800x600-24,mode=3", {mode, 3, 600, -1, 24}},
		{"mode=3,junk,list", {list, 3, 22, 33, 44}},
	};
	for (const Case &c : cases) {
		// The global is reset before each case because a parse writes only the fields of the items
		// that parse.
		graphics_option = before;
		parse_graphics_option(c.text);
		EXPECT_EQ(graphics_option, c.after) << c.text;
	}
}

// Only an item that parses changes the record: "junk" leaves the resolution, and "auto" changes
// the kind but keeps the earlier width.
TEST_F(GraphicsOption, LaterRunsOverrideOnlyWhereAnItemParses)
{
	parse_graphics_option("1024x768");
	parse_graphics_option("junk");
	EXPECT_EQ(graphics_option.kind, GRAPHICS_OPTION_RESOLUTION);
	parse_graphics_option("auto");
	EXPECT_EQ(graphics_option.kind, GRAPHICS_OPTION_AUTO);
	EXPECT_EQ(graphics_option.mode_or_width, 1024u);
}

// Returns 1 or 0: the match is case-sensitive and needs the whole prefix, and an empty prefix
// matches any text.
TEST(StartsWithPrefix, Exact)
{
	EXPECT_EQ(starts_with_prefix("efifb:list", "efifb:"), 1);
	EXPECT_EQ(starts_with_prefix("efifb", "efifb:"), 0);
	EXPECT_EQ(starts_with_prefix("EFIFB:", "efifb:"), 0);
	EXPECT_EQ(starts_with_prefix("anything", ""), 1);
}

} // namespace
