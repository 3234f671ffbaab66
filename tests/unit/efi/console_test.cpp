// Console output: UTF-8 to UTF-16, line feeds as CR LF, pieces of at most 127 units, and the
// log levels of stub_printf.
#include "console.h"

#include <gtest/gtest.h>

#include <string>

#include "stub-fixture.h"

using namespace efi_stub;
using fakefw::Service;

namespace {

class Console : public efi_test::StubTest {};

TEST_F(Console, Utf8ToUtf16)
{
	struct Case {
		const char *what;
		std::string text;
		std::u16string units;
	};
	// Bytes that do not form a valid, shortest-form sequence each become the code unit of the same
	// value. This covers over-long forms, encoded surrogates, values above the last code point and
	// cut sequences. A valid sequence right after such bytes is still decoded.
	const Case cases[] = {
		{"two bytes", "\xc3\xa9", u"\u00e9"},
		{"three bytes", "\xe2\x82\xac", u"\u20ac"},
		{"shortest three bytes", "\xe0\xa0\x80", u"\u0800"},
		{"four bytes: a surrogate pair", "\xf0\x9f\x98\x80", u"\xd83d\xde00"},
		{"the last code point", "\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},
		{"lead byte before a letter", "\xc3" "A", u"\u00c3A"},
		{"lead byte at the end", "\xc3", u"\u00c3"},
		{"over-long two bytes", "\xc0\x80", u"\u00c0\u0080"},
		{"over-long three bytes", "\xe0\x9f\xbf", u"\u00e0\u009f\u00bf"},
		{"over-long four bytes", "\xf0\x8f\xbf\xbf", u"\u00f0\u008f\u00bf\u00bf"},
		{"encoded surrogate", "\xed\xa0\x80", u"\u00ed\u00a0\u0080"},
		{"above the last code point", "\xf4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},
		{"lone continuation byte", "\x80" "a", u"\u0080a"},
		{"lone FF", "\xff", u"\u00ff"},
		{"five-byte lead", "\xf8\x88\x80\x80\x80", u"\u00f8\u0088\u0080\u0080\u0080"},
		{"cut sequence, then a valid one", "\xe2\x82" "\xc3\xa9", u"\u00e2\u0082\u00e9"},
		{"line feed", "a\nb", u"a\r\nb"},
		{"carriage return alone stays", "a\rb", u"a\rb"},
	};
	for (const Case &c : cases) {
		fw.clear_console();
		console_puts(c.text.c_str());
		EXPECT_EQ(fw.console(), c.units) << c.what;
	}
}

TEST_F(Console, TextGoesOutInPiecesOfAtMost127Units)
{
	struct Case {
		const char *what;
		std::string text;
		std::vector<size_t> pieces; // units of each OutputString call
	};
	// A piece is sent once it reaches 126 units. A two-unit item, either CR LF or a surrogate
	// pair, that starts at unit 125 is never split, so that piece ends at 127. For example, 125
	// letters and a pair give 127 then 1, while 124 letters and a pair give 126 then 1.
	const Case cases[] = {
		{"empty: no call", "", {}},
		{"a lone line feed", "\n", {2}},
		{"200 letters", std::string(200, 'a'), {126, 74}},
		{"126 letters", std::string(126, 'a'), {126}},
		{"127 letters", std::string(127, 'a'), {126, 1}},
		{"125 letters and a line feed", std::string(125, 'a') + "\n", {127}},
		{"125 letters and a pair", std::string(125, 'a') + "\xf0\x9f\x98\x80" "b", {127, 1}},
		{"124 letters and a pair", std::string(124, 'a') + "\xf0\x9f\x98\x80" "b", {126, 1}},
	};
	for (const Case &c : cases) {
		fw.clear_console();
		console_puts(c.text.c_str());
		std::vector<size_t> sizes;
		for (const std::u16string &piece : fw.console_pieces())
			sizes.push_back(piece.size());
		EXPECT_EQ(sizes, c.pieces) << c.what;
	}

	// A long text of line feeds and four-byte characters: no piece over 127 units, and the
	// pieces together are the whole text.
	std::string text;
	std::u16string expected;
	// Every third item is a line feed and the rest are four-byte characters, so two-unit items
	// fall on many different offsets within the 126-unit pieces.
	for (int i = 0; i < 300; ++i) {
		text += i % 3 ? "\xf0\x9f\x98\x80" : "\n";
		expected += i % 3 ? u"\xd83d\xde00" : u"\r\n";
	}
	fw.clear_console();
	console_puts(text.c_str());
	for (const std::u16string &piece : fw.console_pieces())
		EXPECT_LE(piece.size(), 127u);
	EXPECT_EQ(fw.console(), expected);
}

TEST_F(Console, FailedOutputIsIgnored)
{
	// The first piece of 126 units is lost. console_puts still sends the second, so there are two
	// calls and only its 74 units arrive.
	fw.fail(fakefw::ConsoleOut::OutputString, EFI_DEVICE_ERROR).nth(1);
	console_puts(std::string(200, 'a').c_str());
	EXPECT_EQ(fw.call_count(fakefw::ConsoleOut::OutputString), 2u);
	EXPECT_EQ(fw.console(), std::u16string(74, u'a'));
}

TEST_F(Console, OutputUtf16ReturnsTheFirmwareStatus)
{
	// Here the second call fails: the function passes on that call's status and sends nothing else
	// in its place.
	fw.fail(fakefw::ConsoleOut::OutputString, EFI_DEVICE_ERROR).nth(2);
	EXPECT_EQ(console_output_utf16(u"ok"), EFI_SUCCESS);
	EXPECT_EQ(console_output_utf16(u"lost"), EFI_DEVICE_ERROR);
	EXPECT_EQ(fw.console(), u"ok");
}

TEST_F(Console, LogLevels)
{
	struct Case {
		int32_t threshold;
		const char *format;
		std::string printed;
		int result;
	};
	// A levelled message is printed, with the "EFI stub: " prefix, only when its level is below
	// the threshold: level 0 needs a threshold of at least 1. The result counts the text after the
	// level marker, without the prefix or the added CR. No-level text is printed at every
	// threshold without a prefix. A marker followed by 8, or by nothing, is printed as it stands.
	const Case cases[] = {
		{7, EFI_LOG_ERROR "ERROR: x\n", "EFI stub: ERROR: x\r\n", 9},
		{4, EFI_LOG_ERROR "ERROR: x\n", "EFI stub: ERROR: x\r\n", 9},
		{4, EFI_LOG_WARNING "WARNING: w\n", "", 0},
		{7, EFI_LOG_WARNING "WARNING: w\n", "EFI stub: WARNING: w\r\n", 11},
		{7, EFI_LOG_INFO "info\n", "EFI stub: info\r\n", 5},
		{4, EFI_LOG_INFO "info\n", "", 0},
		{7, EFI_LOG_DEBUG "DEBUG: d\n", "", 0},
		{10, EFI_LOG_DEBUG "DEBUG: d\n", "EFI stub: DEBUG: d\r\n", 9},
		{0, "\001" "0zero", "", 0},
		{1, "\001" "0zero", "EFI stub: zero", 4},
		{0, EFI_LOG_NO_LEVEL "word", "word", 4},
		{4, EFI_LOG_NO_LEVEL "word", "word", 4},
		{10, EFI_LOG_NO_LEVEL "word", "word", 4},
		{7, "\001" "8word", "\001" "8word", 6},
		{7, "\001", "\001", 1},
		{0, "plain", "plain", 5},
	};
	for (const Case &c : cases) {
		fw.clear_console();
		stub_log_level = c.threshold;
		// The trace skips the first byte of the format, the marker byte.
		EXPECT_EQ(stub_printf(c.format), c.result) << c.format + 1 << " at " << c.threshold;
		EXPECT_EQ(console(), c.printed) << c.format + 1 << " at " << c.threshold;
	}
}

TEST_F(Console, FormatsItsArguments)
{
	stub_printf(EFI_LOG_WARNING "WARNING: event %d: 0x%lx\n", 1, 0x80000009ul);
	EXPECT_EQ(console(), "EFI stub: WARNING: event 1: 0x80000009\r\n");
}

TEST_F(Console, LongMessagesAreCutAt255Bytes)
{
	const std::string fits(255, 'x');
	EXPECT_EQ(stub_printf("%s", fits.c_str()), 255);
	EXPECT_EQ(console(), fits);

	fw.clear_console();
	const std::string long_text(300, 'y');
	// At most 255 bytes of the message are kept, and the prefix is added on top of them. Anything
	// longer, even by a single byte, ends with "[Message truncated]" and returns -1.
	EXPECT_EQ(stub_printf(EFI_LOG_ERROR "%s", long_text.c_str()), -1);
	EXPECT_EQ(console(), "EFI stub: " + std::string(255, 'y') + "[Message truncated]\r\n");

	fw.clear_console();
	EXPECT_EQ(stub_printf("%s", std::string(256, 'z').c_str()), -1);
	EXPECT_EQ(console(), std::string(255, 'z') + "[Message truncated]\r\n");
}

} // namespace
