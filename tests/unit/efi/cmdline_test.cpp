// The command line from the UTF-16 load options: the end at NUL or line feed, quotes, UTF-8
// sizes, the 1024-byte cut and its message, the measurement of the raw options.
#include "cmdline.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stub-fixture.h"
#include "tpm.h"

using namespace efi_stub;
using fakefw::Service;

namespace {

// Each test gets a fresh fake firmware whose loaded image carries the load options that
// load_options_to_cmdline reads.
class CommandLine : public efi_test::StubTest {
protected:
	// What one conversion gave: whether a line was built at all, its text, and the size it
	// reported.
	struct Result {
		bool built;
		std::string text; // up to the first NUL of the block
		int size_out;
	};

	// Runs the conversion on the options already set. The line must be an EfiLoaderData pool block
	// whose size equals size_out, so size_out counts the terminating NUL as well.
	Result convert()
	{
		// -1 is a value the function never reports, so a test can see whether size_out was written
		// at all.
		int size_out = -1;
		char *line = load_options_to_cmdline(&fw.loaded_image(), &size_out);
		if (!line)
			return {false, "", size_out};
		std::string text(line);
		auto block = fw.pool_block(line);
		EXPECT_TRUE(block.has_value()) << "the line is a pool block";
		if (block) {
			EXPECT_EQ(block->type, EfiLoaderData);
			EXPECT_EQ(static_cast<int>(block->size), size_out);
		}
		// Freeing the line here means each case in a loop starts with no pool block left over from
		// the one before.
		fw.boot_services()->FreePool(line);
		return {true, text, size_out};
	}

	Result convert(std::u16string_view units)
	{
		fw.set_load_options(units);
		return convert();
	}

	// The console line printed when a line is cut: cut is the number of bytes that were kept.
	static std::string message(int cut)
	{
		return "EFI stub: ERROR: Command line is too long: truncated to " + std::to_string(cut) +
		       " bytes\r\n";
	}
};

TEST_F(CommandLine, CharacterClasses)
{
	// Checks three classes for every byte value. Space covers the ASCII controls 0x09 to 0x0d, the
	// blank, and 0xa0.
	for (int c = 0; c < 256; ++c) {
		const bool space = (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0xa0;
		EXPECT_EQ(char_class_table.has(c, CHAR_SPACE), space) << c;
		const bool hex_letter = (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
		EXPECT_EQ(char_class_table.has(c, CHAR_HEX_LETTER), hex_letter) << c;
		EXPECT_EQ(char_class_table.has(c, CHAR_DIGIT), c >= '0' && c <= '9') << c;
	}
	// Exact table entries pin whole flag sets, not single classes: 0x85 has no flag at all, while
	// 0xd7 and 0xf7 are punctuation inside runs of letters.
	EXPECT_EQ(char_class_table[0x20], 0xa0);
	EXPECT_EQ(char_class_table[0xa0], 0xa0);
	EXPECT_EQ(char_class_table[0x0a], 0x28);
	EXPECT_EQ(char_class_table['B'], CHAR_UPPER | CHAR_HEX_LETTER);
	EXPECT_EQ(char_class_table['z'], CHAR_LOWER);
	EXPECT_EQ(char_class_table[0x7f], CHAR_CONTROL);
	EXPECT_EQ(char_class_table[0x85], 0);
	EXPECT_EQ(char_class_table[0xd7], CHAR_PUNCT);
	EXPECT_EQ(char_class_table[0xd8], CHAR_UPPER);
	EXPECT_EQ(char_class_table[0xdf], CHAR_LOWER);
	EXPECT_EQ(char_class_table[0xf7], CHAR_PUNCT);
}

TEST_F(CommandLine, FromUtf16)
{
	struct Case {
		const char *what;
		std::u16string units;
		std::string text;
		int size_out;
	};
	// size_out is the UTF-8 byte count plus the NUL. For example, the surrogate pair becomes 4
	// bytes, giving 5, and a lone low surrogate becomes "a" plus the 3-byte replacement character,
	// also 5. The size can be larger than the text: with a high surrogate before a line feed, the
	// block holds 5 bytes but the text ends after "a".
	const Case cases[] = {
		{"plain", u"console=ttyAMA0 quiet", "console=ttyAMA0 quiet", 22},
		{"ends at a line feed", u"abc\ndef", "abc", 4},
		{"ends at a NUL", std::u16string(u"ab\0cd", 5), "ab", 3},
		{"a carriage return stays", u"a\r\nb", "a\r", 3},
		{"quotes stay", u"a\"b c\"", "a\"b c\"", 7},
		{"two and three bytes", u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac", 6},
		{"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80", 5},
		{"lone low surrogate", u"a\xdc00", "a\xef\xbf\xbd", 5},
		{"high surrogate before a letter", u"\xd800z", "\xef\xbf\xbdz", 5},
		{"high surrogate as the last unit is dropped", u"ab\xd800", "ab", 3},
		{"a, high surrogate, line feed", u"a\xd800\n", "a", 5},
		{"empty", u"", "", 1},
	};
	for (const Case &c : cases) {
		Result r = convert(c.units);
		ASSERT_TRUE(r.built) << c.what;
		EXPECT_EQ(r.text, c.text) << c.what;
		EXPECT_EQ(r.size_out, c.size_out) << c.what;
	}
	EXPECT_EQ(console(), "");
}

TEST_F(CommandLine, OnlyWholeUnitsOfTheSizeAreRead)
{
	const char16_t units[] = u"abcdef";
	struct Case {
		const void *options;
		uint32_t size;
		std::string text;
	};
	// The size is in bytes, and an odd byte is dropped: 5 bytes read two units, "ab", and 1 byte
	// reads none. Null options with a nonzero size give an empty line.
	const Case cases[] = {
		{nullptr, 8, ""}, {units, 0, ""}, {units, 1, ""}, {units, 5, "ab"}, {units, 6, "abc"},
	};
	for (const Case &c : cases) {
		fw.set_load_options_raw(c.options, c.size);
		Result r = convert();
		ASSERT_TRUE(r.built);
		EXPECT_EQ(r.text, c.text) << c.size;
		EXPECT_EQ(r.size_out, static_cast<int>(c.text.size()) + 1) << c.size;
	}
}

TEST_F(CommandLine, OptionsThatEndWhereMemoryEnds)
{
	// No terminator: the size alone bounds the read (the next page is not readable).
	for (std::u16string_view units : {u"quiet", u"x \u20ac", u"ab\xd83d"}) {
		// The units sit directly before memory that cannot be read, so any read past the given
		// size would fault. The cases end on a plain letter, on a three-byte character, and on a
		// high surrogate.
		efi_test::GuardedUnits options(units);
		fw.set_load_options_raw(options.get(), units.size() * 2);
		EXPECT_TRUE(convert().built);
	}
}

TEST_F(CommandLine, CutAt1024Bytes)
{
	struct Case {
		const char *what;
		std::u16string units;
		std::string text;
		std::string printed;
	};
	const std::u16string letters_1000(1000, u'a');
	// The limit is 1024 bytes including the NUL. 1023 letters fit. 1000 letters, a blank and 22
	// b's make 1023 bytes, and the 3-byte euro sign brings that to 1026, so the line is cut back
	// to the blank at 1000. With no usable cut point, nothing is kept and the message reports 0.
	const Case cases[] = {
		{"1023 bytes stay whole", std::u16string(1023, u'a'), std::string(1023, 'a'), ""},
		{"1023 bytes then a line feed", std::u16string(1023, u'a') + u"\nzz",
		 std::string(1023, 'a'), ""},
		{"1024 bytes without white space", std::u16string(1024, u'a'), "", message(0)},
		{"cut at the last blank", letters_1000 + u" " + std::u16string(29, u'b'),
		 std::string(1000, 'a'), message(1000)},
		{"a blank inside quotes is no cut", u"\"" + std::u16string(500, u'a') + u" " +
		 std::u16string(529, u'b') + u"\"", "", message(0)},
		{"a character that crosses the limit counts whole",
		 letters_1000 + u" " + std::u16string(22, u'b') + u"\u20ac",
		 std::string(1000, 'a'), message(1000)},
		{"a carriage return is a cut point", letters_1000 + u"\r" + std::u16string(40, u'b'),
		 std::string(1000, 'a'), message(1000)},
	};
	for (const Case &c : cases) {
		// Each case checks only the message it printed itself.
		fw.clear_console();
		Result r = convert(c.units);
		ASSERT_TRUE(r.built) << c.what;
		EXPECT_EQ(r.text, c.text) << c.what;
		EXPECT_EQ(r.size_out, static_cast<int>(c.text.size()) + 1) << c.what;
		EXPECT_EQ(console(), c.printed) << c.what;
	}
}

TEST_F(CommandLine, RawOptionsAreMeasuredFirst)
{
	fw.enable_tcg2();
	const std::u16string units = u"initrd=\\a quiet\nnot in the line";
	fw.set_load_options(units);
	ASSERT_EQ(convert().text, "initrd=\\a quiet");
	ASSERT_EQ(fw.measurements().size(), 1u);
	const fakefw::Measurement &m = fw.measurements()[0];
	// The measurement covers the raw UTF-16 buffer in place. Its length takes in every unit,
	// including those after the line feed that the line itself drops.
	EXPECT_EQ(m.data, reinterpret_cast<uintptr_t>(fw.loaded_image().LoadOptions));
	EXPECT_EQ(m.length, units.size() * 2) << "all of the raw bytes";
	const uint32_t load_options_event_id = 0x8f3b22ed;
	// The event's bytes at offset 18 hold the load-options event id.
	EXPECT_EQ(std::memcmp(m.event.data() + 18, &load_options_event_id, 4), 0);
}

TEST_F(CommandLine, NothingToMeasure)
{
	fw.enable_tcg2();
	fw.set_load_options_raw(nullptr, 0);
	EXPECT_TRUE(convert().built);
	// A size without options: nothing is read at address 0.
	fw.set_load_options_raw(nullptr, 16);
	// Neither null case reads the options or makes a measurement.
	EXPECT_TRUE(convert().built);
	EXPECT_TRUE(fw.measurements().empty());
}

TEST_F(CommandLine, AllocationFailure)
{
	fw.set_load_options(u"quiet");
	// nth is counted from 1, so the first pool allocation, the line itself, fails. The function
	// then returns null without writing size_out.
	fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES).nth(1);
	Result r = convert();
	EXPECT_FALSE(r.built);
	EXPECT_EQ(r.size_out, -1) << "size_out is left alone";
	EXPECT_EQ(console(), "") << "the caller reports it";
}

} // namespace
