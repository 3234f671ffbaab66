// Graphics output: the adapter choice, each kind of request over one table of modes (bit-mask
// and blit-only modes among them), the mode list with its key wait, and the firmware's answers
// that the set-up must not trust.
#include "graphics.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "graphics-option.h"
#include "stub-fixture.h"
#include "uefi/text-output.h"

using namespace efi_stub;
using efi_test::fills_handle_buffer;
using efi_test::handle_size_probe;
using fakefw::Arguments;
using fakefw::FakeFirmware;
using fakefw::GraphicsOutput;
using fakefw::Service;

namespace {

// Masks of a 16-bit mode: their union 0xffff spans bits 0 to 15, so pixel_depth gives 16.
constexpr EFI_PIXEL_BITMASK MASKS_565{0xf800, 0x07e0, 0x001f, 0};
// Masks of a 32-bit mode, the reserved mask filling the top byte.
constexpr EFI_PIXEL_BITMASK MASKS_8888{0xff0000, 0xff00, 0xff, 0xff000000};

// The modes of most tests: mode number, then what the requests see in it.
const std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> MODES = {
	GraphicsOutput::mode(640, 480),                                         // 0: bgr
	GraphicsOutput::mode(800, 600, PixelRedGreenBlueReserved8BitPerColor),  // 1: rgb
	GraphicsOutput::mode(800, 600, PixelBitMask, MASKS_565),               // 2: depth 16
	GraphicsOutput::mode(1024, 768, PixelBltOnly),                          // 3: unusable
	GraphicsOutput::mode(800, 600, PixelBitMask, MASKS_8888),              // 4: depth 32
	GraphicsOutput::mode(1280, 720),                                        // 5: bgr, largest
};

// Sets a raw format value, so a mode can carry a number outside the named formats, such as 9 or
// one with the top bit set.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION with_format(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info,
						 UINT32 format)
{
	info.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(format);
	return info;
}

// The whole console line the stub prints for an error, carriage return included.
std::string error(const char *text) { return std::string("EFI stub: ERROR: ") + text + "\r\n"; }

// QueryMode asked about mode (its first argument).
std::function<bool(const Arguments &)> query_of(UINT32 mode)
{
	// A fault filter that matches only the QueryMode calls for this mode number.
	return [mode](const Arguments &a) { return a.at<UINT32>(0) == mode; };
}

// Puts the adapter on the console: the console-output marker on its handle (a protocol without
// functions, which the fake still wants a record for).
int console_marker;
void on_console(FakeFirmware &fw, const GraphicsOutput &gop)
{
	fw.install_protocol(gop.handle, EFI_CONSOLE_OUT_DEVICE_GUID, &console_marker);
}

// The fixture's helpers drive the graphics step the way the boot does, and reset the one adapter
// between the cases of a table.
class Graphics : public efi_test::StubTest {
protected:
	GraphicsOutput &adapter(std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes,
				UINT32 current = 0, EFI_PHYSICAL_ADDRESS frame_buffer = 0x3f000000)
	{
		// The null handle puts the adapter on a new handle, with the given modes, current mode
		// number and frame-buffer address.
		return fw.add<GraphicsOutput>(nullptr, std::move(modes), current, frame_buffer);
	}

	// The graphics step as the boot runs it, with the request of a "video=efifb:" value.
	display_info_block *run(const char *request)
	{
		parse_graphics_option(request);
		// Gives the block installed as the display-info configuration table, or nullptr when no
		// table was installed.
		return install_display_info();
	}

	// The same with setup_graphics_output's own status, on a zeroed block of the test's own.
	EFI_STATUS setup(const char *request, display_info_block &block)
	{
		parse_graphics_option(request);
		block = {};
		UINTN size = 0;
		const EFI_GUID guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
		// A probe with a zero size: the firmware answers EFI_BUFFER_TOO_SMALL and writes into size
		// the bytes the handles need, which setup_graphics_output then takes as its buffer size.
		EXPECT_EQ(fw.boot_services()->LocateHandle(ByProtocol, &guid, nullptr, &size, nullptr),
			  EFI_BUFFER_TOO_SMALL);
		return setup_graphics_output(&block, &guid, size);
	}

	// Back to no request, no table and a quiet console for the next case.
	void reset(GraphicsOutput &gop, std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes,
		   UINT32 current)
	{
		// Frees the block the previous case installed, so the count of one pool block after a run
		// is that case's own block.
		display_info_free(static_cast<display_info_block *>(
			fw.config_table(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID)));
		graphics_option = {};
		gop.modes = std::move(modes);
		// select makes the given number the mode in force, so a case can start from any mode of
		// the table.
		gop.select(current);
		// Cleared so modes_set holds only the SetMode calls of the next case.
		gop.modes_set.clear();
		fw.clear_console();
	}
};

// For every format but PixelBitMask the depth is 32 whatever the masks. For bit-mask modes it is
// the span from the lowest to the highest set bit of all four masks: {0xff0000, 0, 0xff, 0} spans
// bits 0 to 23, giving 24 although bits 8 to 15 are empty; 0x700 spans bits 8 to 10, giving 3; no
// bits at all give 0.
TEST(PixelDepth, SpanOfTheMasksForBitMaskModes)
{
	struct Case {
		uint32_t format;
		EFI_PIXEL_BITMASK masks;
		uint8_t depth;
	};
	const Case cases[] = {
		{PixelRedGreenBlueReserved8BitPerColor, MASKS_565, 32},
		{PixelBlueGreenRedReserved8BitPerColor, {}, 32},
		{PixelBltOnly, {}, 32},
		{PixelBitMask, MASKS_565, 16},
		{PixelBitMask, MASKS_8888, 32},
		{PixelBitMask, {0xff0000, 0, 0xff, 0}, 24}, // the gap counts
		{PixelBitMask, {0, 0, 0, 0x700}, 3},
		{PixelBitMask, {}, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(pixel_depth(c.format, c.masks), c.depth)
			<< c.format << " " << std::hex << c.masks.RedMask;
}

// queries counts QueryMode calls. A search skips the current mode and stops at its first match, so
// "800x600" from mode 0 asks only about mode 1, "800x600-rgb" from mode 4 asks about 0 and 1, and
// "auto" asks about the five other modes. A mode number past the table fails before any query, and
// a blit-only mode is queried and then rejected.
TEST_F(Graphics, Requests)
{
	struct Case {
		const char *request;
		UINT32 current;
		UINT32 result;
		size_t queries;
		std::string printed;
		std::optional<UINT32> failing_query = {}; // the query of this mode fails
	};
	const Case cases[] = {
		{"", 0, 0, 0, ""},
		{"list,mode=0", 0, 0, 0, ""}, // the current mode: no query
		{"mode=6", 0, 0, 0, error("Requested mode is invalid")},
		{"mode=3", 0, 0, 1, error("Invalid PixelFormat")},
		{"mode=2", 0, 2, 1, ""},
		{"mode=0x4", 1, 4, 1, ""},
		{"mode=2", 0, 0, 1, error("Couldn't get mode information"), 2},
		{"800x600", 0, 1, 1, ""},
		{"800x600", 4, 4, 0, ""}, // met by the current mode, though mode 1 meets it too
		{"800x600-rgb", 4, 1, 2, ""},
		{"800x600-16", 0, 2, 2, ""},
		{"800x600-32", 0, 1, 1, ""},
		{"800x600-32", 0, 4, 4, "", 1}, // mode 1 does not answer: the bit-mask mode
		{"800x600-bgr", 0, 0, 5, error("Couldn't find requested mode")},
		{"1024x768", 0, 0, 5, error("Couldn't find requested mode")}, // blit only
		{"640x480-rgb", 1, 1, 5, error("Couldn't find requested mode")},
		{"auto", 0, 5, 5, ""},
		{"auto", 5, 5, 5, ""},
	};
	GraphicsOutput &gop = adapter(MODES);
	for (const Case &c : cases) {
		reset(gop, MODES, c.current);
		// Taken as a difference because call counts add up over all the cases of the loop.
		const size_t queries_before = fw.call_count(GraphicsOutput::QueryMode);
		if (c.failing_query)
			fw.fail(GraphicsOutput::QueryMode, EFI_DEVICE_ERROR)
				.when(query_of(*c.failing_query))
				.next();
		const std::string what = std::string(c.request) + " from mode " +
					 std::to_string(c.current);

		display_info_block *block = run(c.request);
		ASSERT_NE(block, nullptr) << what;
		EXPECT_EQ(gop.mode_record.Mode, c.result) << what;
		// SetMode is called only when the result differs from the current mode, and then once.
		EXPECT_EQ(gop.modes_set, c.result == c.current ? std::vector<UINT32>{}
							       : std::vector<UINT32>{c.result})
			<< what;
		EXPECT_EQ(fw.call_count(GraphicsOutput::QueryMode) - queries_before, c.queries) << what;
		EXPECT_EQ(console(), c.printed) << what;
		// The block describes the mode in force, also after a failed request that left the current
		// mode.
		EXPECT_EQ(block->width, MODES[c.result].HorizontalResolution) << what;
		EXPECT_EQ(block->height, MODES[c.result].VerticalResolution) << what;
		// Whatever pool the step took for handles or mode information is back, so only the
		// installed block remains.
		EXPECT_EQ(fw.pool_blocks_in_use(), 1u) << what << ": only the block is left";
	}
}

TEST_F(Graphics, ModeWalksEndAtTheLimit)
{
	// The adapter answers the queries of its six modes and fails every other; only the mode
	// count it reports differs. A walk queries each number from 0 (but the current mode, 0,
	// outside the list) up to the count or the limit.
	struct Case {
		const char *request;
		UINT32 max_mode;
		size_t queries;
		UINT32 result;
		std::string printed; // "list": after the mode lines
	};
	// The warning names the count the adapter reports and the last mode looked at; "1025 modes"
	// for LIMIT + 1 puts the limit at 1024.
	const std::string cut = "EFI stub: WARNING: Adapter reports 1377277276 modes, only modes "
				"0-1023 were looked at\r\n";
	const std::string cut_by_one = "EFI stub: WARNING: Adapter reports 1025 modes, only modes "
				       "0-1023 were looked at\r\n";
	const std::string not_found = error("Couldn't find requested mode");
	const UINT32 HOSTILE = 0x5217955c, LIMIT = MODE_WALK_LIMIT;
	// "list" queries every mode, the current one included, so it makes LIMIT queries, while "auto"
	// and a resolution skip the current mode and make LIMIT - 1. The warning comes only when the
	// reported count passes the limit; a count of exactly LIMIT is walked in full and says
	// nothing, and a search that finds its mode stops before the limit.
	const Case cases[] = {
		{"list", 6, 6, 0, ""},
		{"list", LIMIT, LIMIT, 0, ""},
		{"list", LIMIT + 1, LIMIT, 0, cut_by_one},
		{"list", HOSTILE, LIMIT, 0, cut},
		{"auto", 6, 5, 5, ""},
		{"auto", LIMIT, LIMIT - 1, 5, ""},
		{"auto", LIMIT + 1, LIMIT - 1, 5, cut_by_one},
		{"auto", HOSTILE, LIMIT - 1, 5, cut},
		{"1920x1080", 6, 5, 0, not_found},
		{"1920x1080", LIMIT, LIMIT - 1, 0, not_found},
		{"1920x1080", LIMIT + 1, LIMIT - 1, 0, cut_by_one + not_found},
		{"1920x1080", HOSTILE, LIMIT - 1, 0, cut + not_found},
		{"800x600", HOSTILE, 1, 1, ""}, // found before the limit: nothing to say
	};
	GraphicsOutput &gop = adapter(MODES);
	for (const Case &c : cases) {
		const std::string what = std::string(c.request) + ", " + std::to_string(c.max_mode) +
					 " modes";
		reset(gop, MODES, 0);
		gop.mode_record.MaxMode = c.max_mode;
		// A key ready at once, so the list's wait ends without waiting.
		fw.console_in()->press({0, u' '});
		const size_t queries_before = fw.call_count(GraphicsOutput::QueryMode);

		ASSERT_NE(run(c.request), nullptr) << what;
		// Stops at the first walk past the limit, before a case that would walk for hours.
		ASSERT_EQ(fw.call_count(GraphicsOutput::QueryMode) - queries_before, c.queries) << what;
		EXPECT_EQ(gop.mode_record.Mode, c.result) << what;
		std::string text = console();
		if (c.request == std::string("list")) {
			const std::string last_line = "Mode   5   : Resolution 1280x720-bgr\r\n";
			const size_t lines_end = text.find(last_line);
			ASSERT_NE(lines_end, std::string::npos) << what;
			// The header takes its range from the reported count, not from the limit, so for LIMIT
			// + 1 it reads 0-1024.
			EXPECT_EQ(text.substr(0, text.find("\r\n")),
				  "Available graphics modes are 0-" + std::to_string(c.max_mode - 1))
				<< what;
			// Modes 6 and up give no lines, so the rest after mode 5's line is the warning, if
			// any, a blank line and the prompt.
			text = text.substr(lines_end + last_line.size());
			EXPECT_EQ(text, c.printed + "\r\nPress any key to continue (or wait 10 "
						    "seconds)\r\n")
				<< what;
		} else {
			EXPECT_EQ(text, c.printed) << what;
		}
		// Drops the key that stays unread when the request is not "list", so that it cannot end a
		// later case's wait.
		fw.console_in()->protocol.Reset(&fw.console_in()->protocol, 0);
	}
}

// The order of the choice, as these cases show: a larger area first, then a greater depth, then
// the current mode, then the lower mode number; blit-only modes and a format of 0x80000000 are
// passed over.
TEST_F(Graphics, AutomaticChoice)
{
	struct Case {
		const char *what;
		std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes;
		UINT32 current;
		UINT32 result;
	};
	const auto rgb = PixelRedGreenBlueReserved8BitPerColor;
	const Case cases[] = {
		{"equal area: the greater depth",
		 {GraphicsOutput::mode(800, 600, PixelBitMask, MASKS_565),
		  GraphicsOutput::mode(800, 600, rgb)},
		 0, 1},
		{"equal area and depth: the current mode stays",
		 {GraphicsOutput::mode(640, 480), GraphicsOutput::mode(800, 600, rgb),
		  GraphicsOutput::mode(800, 600)},
		 2, 2},
		{"equal area and depth: the lower mode number",
		 {GraphicsOutput::mode(640, 480), GraphicsOutput::mode(800, 600, rgb),
		  GraphicsOutput::mode(800, 600)},
		 0, 1},
		{"a larger area wins with a smaller depth",
		 {GraphicsOutput::mode(800, 600), GraphicsOutput::mode(1024, 768, PixelBitMask, MASKS_565)},
		 0, 1},
		{"a smaller area loses with a greater depth",
		 {GraphicsOutput::mode(1024, 768, PixelBitMask, MASKS_565), GraphicsOutput::mode(800, 600)},
		 0, 0},
		{"unusable modes are not candidates",
		 {GraphicsOutput::mode(800, 600), GraphicsOutput::mode(1920, 1080, PixelBltOnly),
		  with_format(GraphicsOutput::mode(1920, 1200), 0x80000000)},
		 0, 0},
	};
	// One adapter serves all the cases, since reset swaps its table.
	GraphicsOutput &gop = adapter(cases[0].modes);
	for (const Case &c : cases) {
		reset(gop, c.modes, c.current);
		ASSERT_NE(run("auto"), nullptr) << c.what;
		EXPECT_EQ(gop.mode_record.Mode, c.result) << c.what;
		EXPECT_EQ(console(), "") << c.what;
	}
}

TEST_F(Graphics, TheBlockDescribesTheModeInForce)
{
	GraphicsOutput &gop = adapter(MODES, 0, 0x123456000ull);
	// Mode 2 is the first 800x600 mode whose depth is 16, the one with the 5-6-5 masks.
	display_info_block *block = run("800x600-16");
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(fw.config_table(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID), block);
	EXPECT_EQ(gop.mode_record.Mode, 2u);
	EXPECT_EQ(block->display_type, 0x70);
	EXPECT_EQ(block->depth, 16);
	// 1600 bytes: 800 pixels of 16 bits each.
	EXPECT_EQ(block->line_length, 1600);
	// The lowest set bit of the red mask 0xf800.
	EXPECT_EQ(block->red_position, 11);
	// The 64-bit frame-buffer address is split, with its low 32 bits, 0x23456000, in base and the
	// high part, 1, in base_high.
	EXPECT_EQ(block->base, 0x23456000u);
	EXPECT_EQ(block->base_high, 1u);
	EXPECT_EQ(block->capabilities, 3u);
}

TEST_F(Graphics, SetModeFailing)
{
	GraphicsOutput &gop = adapter(MODES);
	fw.fail(GraphicsOutput::SetMode, EFI_DEVICE_ERROR);
	display_info_block block;
	// A failed SetMode is reported on the console, but the step still succeeds.
	EXPECT_EQ(setup("mode=5", block), EFI_SUCCESS);
	EXPECT_EQ(console(), error("Failed to set requested mode"));
	// The adapter stays in mode 0, and the block takes its values from the mode record, not from
	// the request.
	EXPECT_EQ(gop.mode_record.Mode, 0u);
	EXPECT_EQ(block.width, 640) << "the mode the adapter reports";
}

TEST_F(Graphics, ModeList)
{
	std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes = MODES;
	// A bit-mask mode with all masks zero has depth 0: its line ends in "-" with nothing after it,
	// and it carries no unusable mark.
	modes.push_back(GraphicsOutput::mode(320, 200, PixelBitMask, {}));
	// Formats 9 and 0xffffffff both print "xxx" and are marked unusable.
	modes.push_back(with_format(GraphicsOutput::mode(640, 480), 9));
	modes.push_back(with_format(GraphicsOutput::mode(640, 480), 0xffffffff));
	GraphicsOutput &gop = adapter(modes, 1);
	// Mode 5 does not answer its query: it gets no line.
	fw.fail(GraphicsOutput::QueryMode, EFI_DEVICE_ERROR).when(query_of(5));
	// A key ready at time 0, so the wait after the list ends at once.
	fw.console_in()->press({0, u' '}, 0);

	display_info_block block;
	EXPECT_EQ(setup("list", block), EFI_SUCCESS);
	// The range 0-8 comes from the nine modes; '*' marks current mode 1, and '-' marks the
	// blit-only mode and the unknown formats.
	EXPECT_EQ(console(), "Available graphics modes are 0-8\r\n"
			     "  * = current mode\r\n"
			     "  - = unusable mode\r\n"
			     "Mode   0   : Resolution 640x480-bgr\r\n"
			     "Mode   1 * : Resolution 800x600-rgb\r\n"
			     "Mode   2   : Resolution 800x600-16\r\n"
			     "Mode   3  -: Resolution 1024x768-blt\r\n"
			     "Mode   4   : Resolution 800x600-32\r\n"
			     "Mode   6   : Resolution 320x200-\r\n"
			     "Mode   7  -: Resolution 640x480-xxx\r\n"
			     "Mode   8  -: Resolution 640x480-xxx\r\n"
			     "\r\n"
			     "Press any key to continue (or wait 10 seconds)\r\n");
	// Listing the modes sets none.
	EXPECT_TRUE(gop.modes_set.empty());
	EXPECT_EQ(block.width, 800);
	// setup fills the caller's block and each query result is freed, so no pool block stays.
	EXPECT_EQ(fw.pool_blocks_in_use(), 0u);
}

// fw.now and fw.stalled count 100 ns units, ten per microsecond, hence the factor 10 below. The
// wait is at most 10 s: a key at 3 s ends it at 3 s, a key at 12 s does not shorten it, and
// without console input the stub stalls for the full 10 s instead and prints an error.
TEST_F(Graphics, ModeListWaitsForAKeyOrTenSeconds)
{
	struct Case {
		const char *what;
		std::optional<uint64_t> key_after_us; // none: no key; else a key after this time
		bool console_in;
		uint64_t waited_us;
		uint64_t stalled_us;
		std::string printed;
	};
	const Case cases[] = {
		{"a key at once", 0, true, 0, 0, ""},
		{"a key after 3 s", 3'000'000, true, 3'000'000, 0, ""},
		{"no key", std::nullopt, true, 10'000'000, 0, ""},
		{"a key after 12 s comes too late", 12'000'000, true, 10'000'000, 0, ""},
		{"no console input", std::nullopt, false, 10'000'000, 10'000'000,
		 error("Unable to read key, continuing in 10 seconds")},
	};
	GraphicsOutput &gop = adapter({GraphicsOutput::mode(800, 600)});
	for (const Case &c : cases) {
		reset(gop, gop.modes, 0);
		// reset does not restore console input, so the case without it has to stay last.
		if (!c.console_in)
			fw.remove_console_in();
		else if (c.key_after_us)
			fw.console_in()->press({0, u'k'}, *c.key_after_us);
		const uint64_t start = fw.now(), stalled = fw.stalled();

		ASSERT_NE(run("list"), nullptr) << c.what;
		const std::string text = console();
		const std::string wait_line = "(or wait 10 seconds)\r\n";
		const size_t end = text.find(wait_line);
		ASSERT_NE(end, std::string::npos) << c.what;
		EXPECT_EQ(text.substr(end + wait_line.size()), c.printed) << c.what;
		EXPECT_EQ(fw.now() - start, c.waited_us * 10) << c.what;
		EXPECT_EQ(fw.stalled() - stalled, c.stalled_us * 10) << c.what;
		// The timer event is closed on every path.
		EXPECT_EQ(fw.open_events(), 0u) << c.what;
		// Drops a key left unread, such as the one due at 12 s, before the next case.
		if (c.console_in)
			fw.console_in()->protocol.Reset(&fw.console_in()->protocol, 0);
	}
}

TEST_F(Graphics, KeyWaitFailures)
{
	struct Case {
		const char *what;
		fakefw::CallName failing;
		EFI_STATUS status;
	};
	const Case cases[] = {
		{"no timer", Service::CreateEvent, EFI_OUT_OF_RESOURCES},
		{"timer not set", Service::SetTimer, EFI_INVALID_PARAMETER},
		{"wait fails", Service::WaitForEvent, EFI_INVALID_PARAMETER},
		{"key not read", fakefw::ConsoleIn::ReadKeyStroke, EFI_DEVICE_ERROR},
	};
	// Each failing call's status comes back unchanged from wait_for_key_timeout, and the timer is
	// closed even then.
	for (const Case &c : cases) {
		fw.console_in()->press({0, u'k'});
		fw.fail(c.failing, c.status).next();
		EFI_INPUT_KEY key{};
		EXPECT_EQ(wait_for_key_timeout(1000, &key), c.status) << c.what;
		EXPECT_EQ(fw.open_events(), 0u) << c.what << ": the timer is closed";
		fw.console_in()->protocol.Reset(&fw.console_in()->protocol, 0);
	}

	// A key read: its value, and the wait's time in 100 ns units (a 64-bit product).
	fw.console_in()->press({0x17, u'q'}, 5);
	EFI_INPUT_KEY key{};
	const uint64_t start = fw.now();
	// The key comes at 5 µs, which is 50 units; the second wait then times out after 0xffffffff ×
	// 10 units, more than 32 bits can hold.
	EXPECT_EQ(wait_for_key_timeout(0xffffffff, &key), EFI_SUCCESS);
	EXPECT_EQ(key.ScanCode, 0x17);
	EXPECT_EQ(key.UnicodeChar, u'q');
	EXPECT_EQ(fw.now() - start, 50u);
	EXPECT_EQ(wait_for_key_timeout(0xffffffff, &key), EFI_TIMEOUT);
	EXPECT_EQ(fw.now() - start, 50u + 0xffffffffull * 10);
}

// ---- The adapter choice ----------------------------------------------------------------------

struct ChoiceCase {
	// Used both as the gtest test name and as the printed value.
	const char *name;
	// Makes the adapters; returns the frame buffer of the one to be chosen, or 0 for none.
	std::function<uint64_t(FakeFirmware &)> make;
};

// Lets gtest print the case's name instead of the raw bytes of a struct that holds a
// std::function.
void PrintTo(const ChoiceCase &c, std::ostream *out) { *out << c.name; }

class AdapterChoice : public efi_test::StubTest,
		      public ::testing::WithParamInterface<ChoiceCase> {};

// An adapter on a new handle; on the console when console_out.
GraphicsOutput &make_adapter(FakeFirmware &fw, EFI_PHYSICAL_ADDRESS frame_buffer,
			     bool console_out,
			     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION current = GraphicsOutput::mode(800, 600))
{
	// Two modes, the given one current as mode 0 and a 640x480 one, so each chosen adapter reports
	// 800 wide.
	GraphicsOutput &gop = fw.add<GraphicsOutput>(
		nullptr, std::vector{current, GraphicsOutput::mode(640, 480)}, 0, frame_buffer);
	if (console_out)
		on_console(fw, gop);
	return gop;
}

// The console's adapter wins over an earlier one, and without one on the console the first wins.
// An adapter is passed over when its current mode is blit only or has a format with the top bit
// set, when HandleProtocol fails for it, or when its mode record is missing or reports 16 bytes of
// information.
const ChoiceCase choice_cases[] = {
	{"SecondOnTheConsole",
	 [](FakeFirmware &fw) {
		 make_adapter(fw, 0x10000000, false);
		 make_adapter(fw, 0x20000000, true);
		 return uint64_t(0x20000000);
	 }},
	{"NoneOnTheConsoleTheFirst",
	 [](FakeFirmware &fw) {
		 make_adapter(fw, 0x10000000, false);
		 make_adapter(fw, 0x20000000, false);
		 return uint64_t(0x10000000);
	 }},
	{"BlitOnlyConsoleAdapterIsPassedOver",
	 [](FakeFirmware &fw) {
		 make_adapter(fw, 0x10000000, true, GraphicsOutput::mode(800, 600, PixelBltOnly));
		 make_adapter(fw, 0x20000000, false);
		 return uint64_t(0x20000000);
	 }},
	{"BlitOnlyAloneIsNoAdapter",
	 [](FakeFirmware &fw) {
		 make_adapter(fw, 0x10000000, true, GraphicsOutput::mode(800, 600, PixelBltOnly));
		 return uint64_t(0);
	 }},
	{"FormatWithTheTopBitSetIsUnusable",
	 [](FakeFirmware &fw) {
		 make_adapter(fw, 0x10000000, true,
			      with_format(GraphicsOutput::mode(800, 600), 0xfffffffe));
		 return uint64_t(0);
	 }},
	{"AdapterThatDoesNotAnswerIsPassedOver",
	 [](FakeFirmware &fw) {
		 const EFI_HANDLE silent = make_adapter(fw, 0x10000000, true).handle;
		 make_adapter(fw, 0x20000000, false);
		 // Fails only the graphics protocol lookup on the first adapter's handle.
		 fw.fail(Service::HandleProtocol, EFI_UNSUPPORTED)
			 .guid(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID)
			 .when([silent](const Arguments &a) { return a.at<EFI_HANDLE>(0) == silent; });
		 return uint64_t(0x20000000);
	 }},
	{"NoModeRecord",
	 [](FakeFirmware &fw) {
		 make_adapter(fw, 0x10000000, true).protocol.Mode = nullptr;
		 make_adapter(fw, 0x20000000, false);
		 return uint64_t(0x20000000);
	 }},
	{"NoModeInformation",
	 [](FakeFirmware &fw) {
		 // With no second adapter, a console adapter without mode information leaves none to
		 // choose.
		 make_adapter(fw, 0x10000000, true).mode_record.Info = nullptr;
		 return uint64_t(0);
	 }},
	{"ShortModeInformation",
	 [](FakeFirmware &fw) {
		 make_adapter(fw, 0x10000000, true).mode_record.SizeOfInfo = 16;
		 make_adapter(fw, 0x20000000, false);
		 return uint64_t(0x20000000);
	 }},
};

TEST_P(AdapterChoice, Chosen)
{
	const EFI_PHYSICAL_ADDRESS chosen = GetParam().make(fw);
	display_info_block *block = install_display_info();
	if (!chosen) {
		EXPECT_EQ(block, nullptr);
		EXPECT_EQ(fw.config_table(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID), nullptr);
	} else {
		ASSERT_NE(block, nullptr);
		EXPECT_EQ(block->base, chosen);
		EXPECT_EQ(block->width, 800);
	}
	// One pool block, the installed one, when an adapter is chosen; none otherwise.
	EXPECT_EQ(fw.pool_blocks_in_use(), chosen ? 1u : 0u);
	EXPECT_EQ(console(), "");
}

// The test names come from the case names.
INSTANTIATE_TEST_SUITE_P(Graphics, AdapterChoice, ::testing::ValuesIn(choice_cases),
			 [](const ::testing::TestParamInfo<ChoiceCase> &info) {
				 return std::string(info.param.name);
			 });

// ---- The graphics step and the firmware's answers ---------------------------------------------

TEST_F(Graphics, NoAdapterNoTableNoAllocation)
{
	// Without an adapter the step returns before any pool allocation.
	EXPECT_EQ(install_display_info(), nullptr);
	EXPECT_EQ(fw.call_count(Service::AllocatePool), 0u);
	EXPECT_EQ(fw.config_table(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID), nullptr);
	EXPECT_EQ(console(), "");
}

TEST_F(Graphics, StepFailuresLeaveNoTable)
{
	struct Case {
		const char *what;
		fakefw::CallName failing;
		bool (*which)(const Arguments &); // none: the step's only such call
		EFI_STATUS status;
	};
	// The block for the kernel is reclaimable memory, the handle buffer loader data.
	const auto reclaimable = [](const Arguments &a) {
		// The two AllocatePool calls of the step are told apart by their memory type.
		return a.at<EFI_MEMORY_TYPE>(0) == EfiACPIReclaimMemory;
	};
	const auto loader_data = [](const Arguments &a) {
		return a.at<EFI_MEMORY_TYPE>(0) == EfiLoaderData;
	};
	// Whichever call fails, the step returns nullptr, installs no table, leaves no pool block and
	// prints nothing.
	const Case cases[] = {
		{"the block", Service::AllocatePool, reclaimable, EFI_OUT_OF_RESOURCES},
		{"the table", Service::InstallConfigurationTable, nullptr, EFI_OUT_OF_RESOURCES},
		{"the handle buffer", Service::AllocatePool, loader_data, EFI_OUT_OF_RESOURCES},
		{"the handles", Service::LocateHandle, fills_handle_buffer, EFI_BUFFER_TOO_SMALL},
		{"the probe", Service::LocateHandle, handle_size_probe, EFI_NOT_FOUND},
	};
	GraphicsOutput &gop = adapter(MODES);
	for (const Case &c : cases) {
		reset(gop, MODES, 0);
		fakefw::Fault &fault = fw.fail(c.failing, c.status).next();
		if (c.which)
			fault.when(c.which);
		EXPECT_EQ(run(""), nullptr) << c.what;
		EXPECT_EQ(fw.config_table(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID), nullptr) << c.what;
		EXPECT_EQ(fw.pool_blocks_in_use(), 0u) << c.what;
		EXPECT_EQ(console(), "") << c.what;
	}
}

TEST_F(Graphics, SetupStatusAndUntouchedBlock)
{
	adapter({GraphicsOutput::mode(800, 600, PixelBltOnly)});
	display_info_block block;
	// With a blit-only adapter alone, setup gives EFI_NOT_FOUND and the first 64 bytes of the
	// block stay zero.
	EXPECT_EQ(setup("", block), EFI_NOT_FOUND);
	EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(&block),
				       reinterpret_cast<uint8_t *>(&block) + 64),
		  std::vector<uint8_t>(64, 0));
	EXPECT_EQ(fw.pool_blocks_in_use(), 0u);

	// When filling the handle buffer fails, that status is returned and the buffer is freed.
	fw.fail(Service::LocateHandle, EFI_DEVICE_ERROR).when(fills_handle_buffer).next();
	EXPECT_EQ(setup("", block), EFI_DEVICE_ERROR);
	EXPECT_EQ(fw.pool_blocks_in_use(), 0u);
}

TEST_F(Graphics, HandleCountFromTheFirmwareIsBounded)
{
	adapter(MODES, 0, 0x10000000);
	GraphicsOutput &second = adapter(MODES, 0, 0x20000000);
	// Rewrites the byte count, argument 3, that the next handle-filling LocateHandle call reports.
	const auto claim = [&](UINTN bytes) {
		fw.tamper(Service::LocateHandle).when(fills_handle_buffer).next().out(
			[bytes](const fakefw::Arguments &a) { a.set<UINTN>(3, bytes); });
	};
	// Two handles were probed; the firmware then claims a thousand in a buffer of two. Neither
	// adapter is on the console, so the walk goes over every handle it believes in.
	claim(4000);
	display_info_block block;
	const size_t lookups = fw.call_count(Service::HandleProtocol);
	EXPECT_EQ(setup("", block), EFI_SUCCESS);
	EXPECT_EQ(block.base, 0x10000000u);
	// Only the two handles written are walked, although 4000 bytes are claimed.
	EXPECT_EQ(fw.call_count(Service::HandleProtocol) - lookups, 4u)
		<< "two handles, two lookups each";

	// Fewer handles than probed: only those written count.
	on_console(fw, second);
	// A byte count below the probe's: only the handles it covers count, so the first adapter is
	// chosen though the second is now on the console.
	claim(4);
	EXPECT_EQ(setup("", block), EFI_SUCCESS);
	EXPECT_EQ(block.base, 0x10000000u);
	// The rewrite covered one call, so this setup sees both handles.
	EXPECT_EQ(setup("", block), EFI_SUCCESS);
	EXPECT_EQ(block.base, 0x20000000u) << "the console's adapter, with both handles";
}

// A QueryMode answer with an information size of 8, or with a null record, counts as a failed
// query: the error is printed and no mode is set.
TEST_F(Graphics, ShortOrMissingModeInformationIsAFailedQuery)
{
	struct Case {
		const char *what;
		std::function<void(const fakefw::Arguments &)> answer;
		size_t pool_left; // a copy the stub never saw stays with the firmware
	};
	const Case cases[] = {
		{"a record of 8 bytes", [](const fakefw::Arguments &a) { a.set<UINTN>(1, 8); }, 0},
		{"no record", [](const fakefw::Arguments &a) {
			 a.set<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(2, nullptr);
		 }, 1},
	};
	GraphicsOutput &gop = adapter(MODES);
	for (const Case &c : cases) {
		reset(gop, MODES, 0);
		const size_t pool_before = fw.pool_blocks_in_use();
		// Only the next QueryMode answer is rewritten.
		fw.tamper(GraphicsOutput::QueryMode).next().out(c.answer);
		display_info_block block;
		EXPECT_EQ(setup("mode=2", block), EFI_SUCCESS) << c.what;
		EXPECT_EQ(console(), error("Couldn't get mode information")) << c.what;
		EXPECT_TRUE(gop.modes_set.empty()) << c.what;
		EXPECT_EQ(fw.pool_blocks_in_use() - pool_before, c.pool_left) << c.what;
	}
}

// After SetMode the mode in force is checked again: a frame buffer smaller than its lines, no
// frame buffer, a blit-only format or missing information leave no table and no pool block.
TEST_F(Graphics, ModeInForceThatTheBlockCannotDescribe)
{
	struct Case {
		const char *what;
		std::function<void(GraphicsOutput &)> after_set_mode;
	};
	const Case cases[] = {
		{"a frame buffer smaller than its lines",
		 [](GraphicsOutput &gop) { gop.mode_record.FrameBufferSize = 800 * 4 * 600 - 1; }},
		{"no frame buffer", [](GraphicsOutput &gop) { gop.mode_record.FrameBufferSize = 0; }},
		{"blit only", [](GraphicsOutput &gop) { gop.info.PixelFormat = PixelBltOnly; }},
		{"no mode information", [](GraphicsOutput &gop) { gop.mode_record.Info = nullptr; }},
	};
	GraphicsOutput &gop = adapter(MODES);
	for (const Case &c : cases) {
		reset(gop, MODES, 0);
		fw.tamper(GraphicsOutput::SetMode).next().out(
			[&](const fakefw::Arguments &) { c.after_set_mode(gop); });
		EXPECT_EQ(run("mode=4"), nullptr) << c.what;
		EXPECT_EQ(fw.config_table(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID), nullptr) << c.what;
		EXPECT_EQ(fw.pool_blocks_in_use(), 0u) << c.what;
	}
	// A frame buffer that just holds the lines is described.
	reset(gop, MODES, 0);
	fw.tamper(GraphicsOutput::SetMode).next().out(
		[&](const fakefw::Arguments &) { gop.mode_record.FrameBufferSize = 800 * 4 * 600; });
	EXPECT_NE(run("mode=4"), nullptr);
}

} // namespace
