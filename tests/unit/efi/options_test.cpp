// The stub's options on the command line, the tokenizer and the number readers.
#include "options.h"
#include "text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "stub-fixture.h"

using namespace efi_stub;
using fakefw::Service;

namespace {

// The fixture restores the options' load values before each test, which is why opt_flag0 and
// stub_log_level start at their defaults here.
class Options : public efi_test::StubTest {};

// A snapshot of every global the parser writes, so one comparison shows any option changed or left
// as it was.
struct OptionState {
	int32_t log_level;
	uint8_t nokaslr, flag0, noinitrd, nochunk, novamap, disable_pci_dma;
	uint32_t graphics_kind;

	static OptionState now()
	{
		return {stub_log_level, opt_nokaslr, opt_flag0, opt_noinitrd, opt_nochunk,
			opt_novamap, opt_disable_pci_dma, graphics_option.kind};
	}
	// The defaulted comparison covers every field, so any write to an unlisted option is caught.
	bool operator==(const OptionState &) const = default;
};

// gtest prints this on a mismatch, with each byte flag as an int instead of a character.
std::ostream &operator<<(std::ostream &out, const OptionState &s)
{
	return out << "level " << s.log_level << " nokaslr " << int(s.nokaslr) << " flag0 "
		   << int(s.flag0) << " noinitrd " << int(s.noinitrd) << " nochunk "
		   << int(s.nochunk) << " novamap " << int(s.novamap) << " pci " << int(s.disable_pci_dma)
		   << " graphics " << s.graphics_kind;
}

TEST_F(Options, EveryWordAndItem)
{
	// Before each line: the load values, except the flags that start at the value the line
	// may change (opt_nokaslr 0, opt_flag0 and opt_nochunk 1), so that every write shows.
	const OptionState preset{7, 0, 1, 0, 1, 0, 0, GRAPHICS_OPTION_NONE};
	struct Case {
		const char *line;
		OptionState after;
	};
	// Any efi= word with a value clears opt_flag0 and opt_nochunk unless nochunk is listed;
	// disable_early_pci_dma is set only when no_disable_early_pci_dma is absent from the same
	// list, whichever comes first.
	const Case cases[] = {
		{"", preset},
		{" \t\n ", preset},
		{"console=ttyAMA0 root=/dev/vda", preset},
		{"quiet", {4, 0, 1, 0, 1, 0, 0, 0}},
		{"quiet=1", {4, 0, 1, 0, 1, 0, 0, 0}},
		{"Quiet", preset},
		{"\"quiet\"", {4, 0, 1, 0, 1, 0, 0, 0}},
		{"nokaslr", {7, 1, 1, 0, 1, 0, 0, 0}},
		{"nokaslr=0", {7, 1, 1, 0, 1, 0, 0, 0}},
		{"noinitrd", {7, 0, 1, 1, 1, 0, 0, 0}},
		{"quiet efi=debug", {10, 0, 0, 0, 0, 0, 0, 0}},
		{"efi=debug quiet", {4, 0, 0, 0, 0, 0, 0, 0}},
		{"efi=\"debug,novamap\"", {10, 0, 0, 0, 0, 1, 0, 0}},
		{"-- quiet", preset},
		{"--=1 quiet", {4, 0, 1, 0, 1, 0, 0, 0}},
		{"noinitrd -- quiet nokaslr", {7, 0, 1, 1, 1, 0, 0, 0}},
		{"efi", preset},
		{"efi=", {7, 0, 0, 0, 0, 0, 0, 0}},
		{"efi=nochunk", {7, 0, 0, 0, 1, 0, 0, 0}},
		{"efi=nochunk efi=novamap", {7, 0, 0, 0, 0, 1, 0, 0}},
		{"efi=novamap efi=nochunk", {7, 0, 0, 0, 1, 1, 0, 0}},
		{"efi=debugx", {7, 0, 0, 0, 0, 0, 0, 0}},
		{"efi=disable_early_pci_dma", {7, 0, 0, 0, 0, 0, 1, 0}},
		{"efi=no_disable_early_pci_dma", {7, 0, 0, 0, 0, 0, 0, 0}},
		{"efi=disable_early_pci_dma,no_disable_early_pci_dma", {7, 0, 0, 0, 0, 0, 0, 0}},
		{"efi=no_disable_early_pci_dma,disable_early_pci_dma", {7, 0, 0, 0, 0, 0, 0, 0}},
		{"efi=disable_early_pci_dma efi=nochunk", {7, 0, 0, 0, 1, 0, 1, 0}},
		{"video=efifb:list", {7, 0, 1, 0, 1, 0, 0, GRAPHICS_OPTION_LIST}},
		{"video=efifb:", preset},
		{"video=other:1", preset},
		{"video", preset},
		{"video=efifb:auto,list quiet", {4, 0, 1, 0, 1, 0, 0, GRAPHICS_OPTION_LIST}},
	};
	for (const Case &c : cases) {
		// Each line starts from the load values, with the three flags then set against their
		// defaults so a write to them shows.
		restore_load_values();
		opt_nokaslr = 0;
		opt_flag0 = 1;
		opt_nochunk = 1;
		EXPECT_EQ(parse_stub_options(c.line), EFI_SUCCESS) << c.line;
		EXPECT_EQ(OptionState::now(), c.after) << c.line;
	}
	EXPECT_EQ(fw.pool_blocks_in_use(), 0u) << "every working copy is freed";
	EXPECT_EQ(console(), "") << "parsing prints nothing";
}

TEST_F(Options, NoTextChangesNothing)
{
	const OptionState before = OptionState::now();
	// A null line returns success without allocating the working copy.
	EXPECT_EQ(parse_stub_options(nullptr), EFI_SUCCESS);
	EXPECT_EQ(OptionState::now(), before);
	EXPECT_EQ(fw.call_count(Service::AllocatePool), 0u);
}

TEST_F(Options, WorksOnACopyOfAtMost1023Bytes)
{
	std::string line = "efi=debug \"quoted word\" a=b";
	const std::string original = line;
	ASSERT_EQ(parse_stub_options(line.c_str()), EFI_SUCCESS);
	EXPECT_EQ(line, original);
	EXPECT_EQ(stub_log_level, 10);

	// A word behind the first 1023 bytes is not read; one that ends within them is.
	stub_log_level = 7;
	// 1017 bytes, a space and "quiet" make 1023 bytes, so the word ends within the copy; one byte
	// more cuts off its last letter.
	EXPECT_EQ(parse_stub_options((std::string(1017, 'x') + " quiet").c_str()), EFI_SUCCESS);
	EXPECT_EQ(stub_log_level, 4);
	stub_log_level = 7;
	EXPECT_EQ(parse_stub_options((std::string(1018, 'x') + " quiet").c_str()), EFI_SUCCESS);
	EXPECT_EQ(stub_log_level, 7);
	EXPECT_EQ(fw.pool_blocks_in_use(), 0u);
}

TEST_F(Options, CopyAllocationFailure)
{
	// Only the first pool allocation fails, which is the working copy, so nothing is parsed.
	fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES).nth(1);
	EXPECT_EQ(parse_stub_options("quiet"), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(stub_log_level, 7) << "nothing parsed";
}

TEST(Tokenizer, Arguments)
{
	struct Case {
		const char *text;
		std::vector<std::pair<std::string, std::string>> args; // value "<none>" when absent
	};
	const Case cases[] = {
		{"a=\"b c\" d", {{"a", "b c"}, {"d", "<none>"}}},
		{"\"a b\"", {{"a b", "<none>"}}},
		{"\"a=b c\"", {{"a", "b c"}}},
		{"=x", {{"=x", "<none>"}}},
		{"a=b=c", {{"a", "b=c"}}},
		{"a=", {{"a", ""}}},
		{"a=\"b\"c", {{"a", "b\"c"}}},
		{"\"", {{"", "<none>"}}},
		{"\"abc def", {{"abc def", "<none>"}}},
		{"x\"a=b\"", {{"x\"a", "b\""}}},
		{"a\xa0" "b", {{"a", "<none>"}, {"b", "<none>"}}},
		{"\xc3\xa0x", {{"\xc3", "<none>"}, {"x", "<none>"}}},
		{"one  two\tthree", {{"one", "<none>"}, {"two", "<none>"}, {"three", "<none>"}}},
		{"k=v ", {{"k", "v"}}},
	};
	for (const Case &c : cases) {
		std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
		std::vector<std::pair<std::string, std::string>> got;
		// The line is passed to skip_white_space first, then each call returns where the next word
		// begins.
		for (char *p = skip_white_space(text.data()); *p;) {
			char *param, *value;
			p = next_cmdline_arg(p, &param, &value);
			got.emplace_back(param, value ? value : "<none>");
		}
		EXPECT_EQ(got, c.args) << c.text;
	}
}

TEST(Tokenizer, ListItems)
{
	struct Case {
		const char *list;
		const char *word;
		int contains;
	};
	const Case cases[] = {
		{"debug", "debug", 1},
		{"nochunk,debug", "debug", 1},
		{"debug,nochunk", "debug", 1},
		{"debugx", "debug", 0},
		{"xdebug", "debug", 0},
		{"no_disable_early_pci_dma", "disable_early_pci_dma", 0},
		{"", "debug", 0},
		{",,debug,", "debug", 1},
		{"deb", "debug", 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(option_list_contains(c.list, c.word), c.contains) << c.list << " " << c.word;
}

TEST(NumberReaders, StrToU64)
{
	struct Case {
		const char *text;
		unsigned base;
		uint64_t value;
		size_t end; // offset of the first byte not read
	};
	// Base 0 chooses the base from the prefix; a prefix or octal digit without valid digits behind
	// it reads only the leading 0, as in "0x" and "08".
	const Case cases[] = {
		{"0x1f", 0, 31, 4},
		{"0X1F", 0, 31, 4},
		{"0x", 0, 0, 1},
		{"0xg", 0, 0, 1},
		{"017", 0, 15, 3},
		{"08", 0, 0, 1},
		{"123abc", 0, 123, 3},
		{" 12", 0, 0, 0},
		{"-12", 0, 0, 0},
		{"", 0, 0, 0},
		{"ff", 16, 255, 2},
		{"0xff", 16, 255, 4},
		{"0xg", 16, 0, 2},
		{"777", 8, 511, 3},
		{"z", 36, 0, 0},
		{"18446744073709551615", 10, ~0ull, 20},
		{"18446744073709551616", 10, 0, 20},
	};
	for (const Case &c : cases) {
		const char *end = nullptr;
		EXPECT_EQ(str_to_u64(c.text, &end, c.base), c.value) << c.text;
		EXPECT_EQ(static_cast<size_t>(end - c.text), c.end) << c.text;
	}
	EXPECT_EQ(str_to_u64("42", nullptr, 0), 42u);
}

TEST(NumberReaders, StrToLong)
{
	EXPECT_EQ(str_to_long("-5", nullptr, 0), -5);
	// The result wraps to 32 bits, so 0x80000000 reads as INT32_MIN.
	EXPECT_EQ(str_to_long("0x80000000", nullptr, 0), INT32_MIN);
	EXPECT_EQ(str_to_long("-0x10", nullptr, 0), -16);
	const char *text = "-7,";
	const char *end = nullptr;
	EXPECT_EQ(str_to_long(text, &end, 10), -7);
	EXPECT_EQ(end, text + 2);
}

TEST(NumberReaders, MemorySizes)
{
	struct Case {
		const char *text;
		uint64_t value;
		size_t end;
	};
	const Case cases[] = {
		{"4K", 4096, 2},  {"4k", 4096, 2},     {"1g", 1ull << 30, 2}, {"0x10M", 16ull << 20, 5},
		{"2X", 2, 1},     {"3T", 3ull << 40, 2}, {"1p", 1ull << 50, 2}, {"16E", 0, 3},
		{"7", 7, 1},
	};
	for (const Case &c : cases) {
		const char *end = nullptr;
		EXPECT_EQ(parse_mem_size(c.text, &end), c.value) << c.text;
		EXPECT_EQ(static_cast<size_t>(end - c.text), c.end) << c.text;
	}
}

TEST(NumberReaders, OneIntegerOfAList)
{
	struct Case {
		const char *text;
		int result;
		int value;
		size_t end;
	};
	// The result is 0 for no number, 1 for a number at the end, 2 when a comma follows and 3 when
	// a hyphen does; the separator is consumed, as in "-" giving 0 with the cursor one byte on.
	const Case cases[] = {
		{"-7,", 2, -7, 3}, {"5-", 3, 5, 1}, {"-", 0, 0, 1}, {"12", 1, 12, 2},
		{"x", 0, 0, 0},    {"0x10,1", 2, 16, 5},
	};
	for (const Case &c : cases) {
		const char *cursor = c.text;
		int value = 99;
		EXPECT_EQ(cmdline_get_int(&cursor, &value), c.result) << c.text;
		EXPECT_EQ(value, c.value) << c.text;
		EXPECT_EQ(static_cast<size_t>(cursor - c.text), c.end) << c.text;
	}
	const char *empty = "";
	EXPECT_EQ(cmdline_get_int(&empty, nullptr), 0);
	EXPECT_EQ(cmdline_get_int(nullptr, nullptr), 0);
}

TEST(NumberReaders, IntegerLists)
{
	struct Case {
		const char *text;
		int nints;
		// ints[0] holds the count read, even when the slots cannot hold every value; nints
		// includes that count slot.
		std::vector<int> ints; // ints[0] (the count), then the values stored
		size_t end;
	};
	const Case cases[] = {
		{"1,2,5-7", 10, {5, 1, 2, 5, 6, 7}, 7},
		{"1,2,5-7", 0, {5}, 7},
		{"3-1", 10, {0}, 2},
		{"1-10", 4, {3, 1, 2, 3}, 2},
		{"4", 1, {0}, 0},
		{"", 5, {0}, 0},
		{"-2-1", 10, {4, -2, -1, 0, 1}, 4},
		// Counts beyond INT_MAX stop there; a range over all ints is stored as far as the
		// slots reach.
		{"0-2147483647", 0, {INT_MAX}, 12},
		{"0-2147483647,1-2", 0, {INT_MAX}, 16},
		{"-2147483648-2147483647", 0, {INT_MAX}, 22},
		{"-2147483648-2147483647", 4, {3, INT_MIN, INT_MIN + 1, INT_MIN + 2}, 12},
	};
	for (const Case &c : cases) {
		// At least one slot is given, filled with -99, so a value written past the expected ones
		// shows up.
		std::vector<int> ints(std::max(c.nints, 1), -99);
		const char *rest = cmdline_get_int_list(c.text, c.nints, ints.data());
		ints.resize(c.ints.size());
		EXPECT_EQ(ints, c.ints) << c.text << " into " << c.nints;
		EXPECT_EQ(static_cast<size_t>(rest - c.text), c.end) << c.text << " into " << c.nints;
	}
}

TEST_F(Options, Flag0Inverse)
{
	// opt_flag0 starts at 0 under the fixture, giving 1; setting it to 1 gives 0.
	EXPECT_EQ(option_flag0_inverse(), 1);
	opt_flag0 = 1;
	EXPECT_EQ(option_flag0_inverse(), 0);
}

} // namespace
