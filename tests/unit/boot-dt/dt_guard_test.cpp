// The check of a device tree from outside before libfdt reads it: each way a header, a block,
// the memory-reservation list or the structure block can be broken, and the answer the check
// gives for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <kovra/dt-guard.h>
#include "mem-start.h"
#include "tree-builder.h"

namespace {

using namespace dt_test;

// A sound tree: a usable range in /chosen and one memory node.
Blob sound()
{
	return Blob(Tree(root({chosen_range(cells({0x43100000, 0x01000000})),
	                       memory("memory@40000000", cells({0x40000000, 0x10000000}))})));
}

// The sound tree's nodes behind a memory-reservation list of these entries (and its end entry).
Blob with_reservations(const std::vector<Reservation> &reservations)
{
	return Blob(Tree(root({chosen_range(cells({0x43100000, 0x01000000})),
	                       memory("memory@40000000", cells({0x40000000, 0x10000000}))}),
	                 reservations));
}

// A root with one property, whose name lies 16 bytes into the strings block behind 16 zero
// bytes, and the strings block right behind a reserve map of these bytes: read as a
// reservation, the strings block's first 16 bytes are an end entry.
Blob strings_behind(const Bytes &reserve_map)
{
	return Blob(begin_node("") + cells({FDT_PROP, 4, 16, 2, FDT_END_NODE, FDT_END}),
	            Bytes(16) + text("#address-cells"), reserve_map);
}

// The sound tree with one header field changed.
Blob with_header(size_t field, uint32_t value)
{
	Blob blob = sound();
	blob.set_word(static_cast<uint32_t>(field), value);
	return blob;
}

// The sound tree with one header field moved by delta.
Blob with_header_moved(size_t field, int32_t delta)
{
	Blob blob = sound();
	blob.set_word(static_cast<uint32_t>(field), blob.word(static_cast<uint32_t>(field)) + delta);
	return blob;
}

struct GuardCase {
	const char *name;
	Blob (*tree)();
	int expected;
	uint32_t misalignment = 0;
};

void PrintTo(const GuardCase &test_case, std::ostream *out)
{
	*out << test_case.name;
}

std::vector<GuardCase> guard_cases()
{
	return {
		{"SoundTree", sound, 0},

		// The header and the blocks' places, before anything else is read.
		{"TreeOffThe8ByteBoundary", sound, -FDT_ERR_ALIGNMENT, 4},
		{"TreeOffTheWordBoundary", sound, -FDT_ERR_ALIGNMENT, 1},
		// Told apart from a tree whose sizes are wrong, whatever its second word says.
		{"NotATree",
		 [] {
			 Blob blob = with_header(offsetof(fdt_header, magic), 0x7f454c46);
			 blob.set_word(offsetof(fdt_header, totalsize), 0x01010102);
			 return blob;
		 },
		 -FDT_ERR_BADMAGIC},
		{"TotalSizeBeyondTheBuffer",
		 [] { return with_header_moved(offsetof(fdt_header, totalsize), 8); },
		 -FDT_ERR_TRUNCATED},
		// libfdt's own header check.
		{"VersionBeforeTheFirstSupportedOne",
		 [] { return with_header(offsetof(fdt_header, version), 1); },
		 -FDT_ERR_BADVERSION},
		{"StringsBlockPastTheTreeEnd",
		 [] { return with_header_moved(offsetof(fdt_header, size_dt_strings), 8); },
		 -FDT_ERR_TRUNCATED},
		{"StructureBlockPastTheTreeEnd",
		 [] { return with_header(offsetof(fdt_header, size_dt_struct), 0xFFFFFFF0); },
		 -FDT_ERR_TRUNCATED},
		// Blocks that libfdt would read with unaligned loads.
		{"StructureBlockOffTheWordBoundary",
		 [] {
			 Blob blob = sound();
			 blob.insert(blob.struct_offset(), 2);
			 return blob;
		 },
		 -FDT_ERR_ALIGNMENT},
		{"ReserveMapOffThe8ByteBoundary",
		 [] {
			 Blob blob = sound();
			 blob.insert(blob.word(offsetof(fdt_header, off_mem_rsvmap)), 4);
			 return blob;
		 },
		 -FDT_ERR_ALIGNMENT},

		// The walk over the structure block.
		{"PropertyLengthWordAllOnes",
		 [] {
			 Blob blob = sound();
			 blob.set_word(blob.property_length_offset("/memory@40000000", "reg"), 0xFFFFFFFF);
			 return blob;
		 },
		 -FDT_ERR_TRUNCATED},
		// libfdt's offset sum would come back to the property's own tag: its walk would never end.
		{"PropertyLengthWrappingBackToItsTag",
		 [] {
			 return Blob(begin_node("") + cells({FDT_PROP, 0xFFFFFFF4, 0, FDT_END_NODE, FDT_END}),
			             text("#address-cells"));
		 },
		 -FDT_ERR_TRUNCATED},
		{"PropertyCutAfterItsLength",
		 [] { return Blob(begin_node("") + cells({FDT_PROP, 0xFFFFFFF8}), text("#address-cells")); },
		 -FDT_ERR_TRUNCATED},
		{"NodeNameRunningToTheBlockEnd",
		 [] {
			 Bytes name = text("memory@40000000");
			 name.pop_back();
			 return Blob(begin_node("") + cells({FDT_BEGIN_NODE}) + name, {});
		 },
		 -FDT_ERR_TRUNCATED},
		{"NodeNameEndingInsideTheLastWord",
		 [] { return Blob(cells({FDT_BEGIN_NODE}) + Bytes{'x', 0}, {}); },
		 -FDT_ERR_TRUNCATED},
		{"StructureBlockWithoutEndTag",
		 [] { return with_header_moved(offsetof(fdt_header, size_dt_struct), -4); },
		 -FDT_ERR_TRUNCATED},
		{"UnknownTag",
		 [] { return Blob(begin_node("") + cells({7, FDT_END_NODE, FDT_END}), {}); },
		 -FDT_ERR_BADSTRUCTURE},

		// The memory-reservation list, which libfdt reads entry by entry up to its first entry
		// of size 0. The sound tree's list is that end entry alone, right before the structure
		// block.
		{"SeveralReservations",
		 [] { return with_reservations({{0x48000000, 0x100000}, {0, 0x1000}, {0x4f000000, 1}}); },
		 0},
		// libfdt's count stops at the size alone.
		{"ReservationEndEntryWithAnAddress",
		 [] {
			 Blob blob = with_reservations({{0x48000000, 0x100000}});
			 blob.set_word(blob.reservation_end_offset() + 4, 0x4f000000);
			 return blob;
		 },
		 0},
		// libfdt would look for an end up to the tree's end, through the structure and strings
		// blocks; finding none, it counts an error, which fdt_open_into takes for a size.
		{"ReservationListWithoutItsEndEntry",
		 [] {
			 Blob blob = with_reservations({{0x48000000, 0x100000}});
			 blob.set_word(blob.reservation_end_offset() + 12, 1);
			 return blob;
		 },
		 -FDT_ERR_TRUNCATED},
		{"ReservationEndEntryEndingWhereTheNextBlockStarts",
		 [] { return strings_behind(reservation(0x48000000, 0x100000) + reservation(0, 0)); },
		 0},
		// libfdt would find its end entry in the strings block.
		{"ReservationEndEntryOnePastTheNextBlock",
		 [] { return strings_behind(reservation(0x48000000, 0x100000)); },
		 -FDT_ERR_TRUNCATED},
		{"ReservationListStartingWhereTheNextBlockStarts",
		 [] { return strings_behind({}); },
		 -FDT_ERR_TRUNCATED},
		// No block behind the list: the tree's end bounds it.
		{"ReservationEndEntryAloneAtTheTreeEnd",
		 [] {
			 Blob blob = sound();
			 blob.move_reserve_map_to_the_end(reservation(0, 0));
			 return blob;
		 },
		 0},
		{"ReservationListRunningToTheTreeEnd",
		 [] {
			 Blob blob = sound();
			 blob.move_reserve_map_to_the_end(reservation(0x48000000, 0x100000));
			 return blob;
		 },
		 -FDT_ERR_TRUNCATED},
	};
}

class CheckUntrusted : public testing::TestWithParam<GuardCase> {};

TEST_P(CheckUntrusted, AnswersForTheTree)
{
	Blob blob = GetParam().tree();
	GuardedTree tree(blob.bytes(), GetParam().misalignment);
	EXPECT_EQ(dt_check_untrusted(tree.get(), static_cast<uint32_t>(blob.bytes().size())),
	          GetParam().expected);
	// What the check lets through, libfdt counts the reservations of without an error.
	if (GetParam().expected == 0) {
		EXPECT_GE(fdt_num_mem_rsv(tree.get()), 0);
	}
}

INSTANTIATE_TEST_SUITE_P(Trees, CheckUntrusted, testing::ValuesIn(guard_cases()),
                         [](const testing::TestParamInfo<GuardCase> &info) {
	                         return std::string(info.param.name);
                         });

TEST(CheckUntrustedBuffer, TreeOfUnknownSizeIsReadToItsTotalSize)
{
	GuardedTree tree(sound().bytes());
	EXPECT_EQ(dt_check_untrusted(tree.get(), dt_unknown_size), 0);
}

TEST(CheckUntrustedBuffer, EmptyBufferIsNotRead)
{
	// An empty file, say: the buffer starts at the guard page, where any read faults.
	GuardedTree tree({});
	EXPECT_EQ(dt_check_untrusted(tree.get(), 0), -FDT_ERR_TRUNCATED);
}

TEST(CheckUntrustedBuffer, TreeSmallerThanAHeaderIsNotReadPastItsEnd)
{
	// A version 2 header is 32 bytes long, but libfdt's header check would read the strings
	// block's size from behind it. The tree ends at the guard page.
	Bytes bytes = cells({FDT_MAGIC, 32, 32, 32, 32, 2, 2, 0});
	GuardedTree tree(bytes);
	EXPECT_EQ(dt_check_untrusted(tree.get(), dt_unknown_size), -FDT_ERR_TRUNCATED);
}

TEST(CheckUntrustedBuffer, NoTree)
{
	EXPECT_EQ(dt_check_untrusted(nullptr, dt_unknown_size), -FDT_ERR_BADMAGIC);
}

TEST(CheckUntrustedBuffer, HeaderRunningPastTheEndOfTheAddressSpaceIsNotRead)
{
	// Nothing is mapped there in a 32-bit test program: any read would fault.
	static_assert(sizeof(void *) == 4, "the host tests are 32-bit programs");
	auto *tree = reinterpret_cast<const void *>(UINTPTR_MAX - 31);
	EXPECT_EQ(dt_check_untrusted(tree, dt_unknown_size), -FDT_ERR_TRUNCATED);
}

// tests/fixtures/ram-padded-values.dts in the old format, compiled by dtc at build time.
std::vector<uint64_t> padded_values_tree()
{
	std::ifstream file(KOVRA_PADDED_VALUES_DTB, std::ios::binary);
	std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
	EXPECT_FALSE(bytes.empty()) << KOVRA_PADDED_VALUES_DTB;
	std::vector<uint64_t> storage((bytes.size() + 7) / 8);
	std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char *>(storage.data()));
	return storage;
}

TEST(CheckUntrustedOldFormat, PaddedValuesAreWalkedAsLibfdtWalksThem)
{
	auto tree = padded_values_tree();
	ASSERT_EQ(fdt_version(tree.data()), 3u);
	EXPECT_EQ(dt_check_untrusted(tree.data(), dt_unknown_size), 0);
	EXPECT_EQ(dt_usable_mem_start(0x60000000, tree.data()), 0x44400000u);
}

}  // namespace
