// The start of usable RAM over device trees built with libfdt's sequential-write calls, and over
// trees broken the ways a hostile or broken boot loader could break them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mem-start.h"
#include "tree-builder.h"

namespace {

using namespace dt_test;

// One row of the table below: a root node to build a tree from, the fallback to pass to
// dt_usable_mem_start, and the start the row expects back.
struct MemStartCase {
	// Also becomes the test's name suffix through the generator below, so it must stay a valid
	// gtest name with letters and digits only.
	const char *name;
	Node root;
	// The answer when no region or usable range counts. The rows also expect it back when it lies
	// inside a found region, whose end is exclusive.
	uint32_t fallback;
	uint32_t expected;
};

// Worked example, "UsableRangeCutsTheLowestRegion": the usable range [1 GiB + 3 MiB, 2 GiB + 3
// MiB) overlaps the region at 1 GiB, so its start is max(1 GiB + 3 MiB, 1 GiB). Rounded up to 2
// MiB, that gives 1 GiB + 4 MiB.
std::vector<MemStartCase> mem_start_cases()
{
	// Another worked example, "RegionEndIsComputedIn64Bits": two size cells 1, 0 make the region
	// at 2 GiB 4 GiB long. Its end of 6 GiB contains the fallback 3 GiB + 1 MiB, which is
	// returned. A 32-bit end would wrap to 2 GiB and miss it.
	return {
		// Cell counts.
		{"RootWithoutCellCountsReadsOneAndOne",
		 {"", {}, {memory("memory@80000000", cells({2 * GiB, GiB}))}}, GiB, 2 * GiB},
		{"CellCountShorterThanOneCellReadsAsOne",
		 {"",
		  {{"#address-cells", {0, 2}}, {"#size-cells", cells({1})}},
		  {memory("memory@80000000", cells({2 * GiB, GiB}))}},
		 GiB, 2 * GiB},
		{"ThreeAddressCellsGiveTheFallback",
		 root(3, 1, {memory("memory@80000000", cells({0, 0, 2 * GiB, GiB}))}), GiB, GiB},
		{"ThreeSizeCellsGiveTheFallback",
		 root(1, 3, {memory("memory@80000000", cells({2 * GiB, 0, 0, GiB}))}), GiB, GiB},
		{"NoAddressCellsGiveTheFallback",
		 root(0, 1, {memory("memory@80000000", cells({2 * GiB, GiB}))}), 3 * GiB + 512 * MiB,
		 3 * GiB + 512 * MiB},
		{"NoSizeCellsGiveTheFallback",
		 root(1, 0, {memory("memory@80000000", cells({2 * GiB, GiB}))}), 3 * GiB + 512 * MiB,
		 3 * GiB + 512 * MiB},
		{"TwoAddressAndTwoSizeCells",
		 root(2, 2, {memory("memory@80000000", cells({0, 2 * GiB, 0, GiB}))}), GiB, 2 * GiB},

		// The fallback against the regions found.
		{"FallbackInsideARegionWinsOverItsLowerStart",
		 root({memory("memory@80000000", cells({2 * GiB, GiB}))}), 2 * GiB + 128 * MiB,
		 2 * GiB + 128 * MiB},
		{"FallbackBelowTheRegionGivesItsStart",
		 root({memory("memory@80000000", cells({2 * GiB, GiB}))}), GiB, 2 * GiB},
		{"StartIsRoundedUpTo2MiB",
		 root({memory("memory@80100000", cells({2 * GiB + MiB, GiB}))}), GiB, 2 * GiB + 2 * MiB},
		{"FallbackEqualToTheStartLiesInside",
		 root({memory("memory@80100000", cells({2 * GiB + MiB, GiB - MiB}))}), 2 * GiB + MiB,
		 2 * GiB + MiB},
		{"FallbackEqualToTheEndLiesOutside",
		 root({memory("memory@80100000", cells({2 * GiB + MiB, GiB - MiB}))}), 3 * GiB,
		 2 * GiB + 2 * MiB},
		{"LowestStartWhateverTheNodeOrder",
		 root({memory("memory@90000000", cells({2 * GiB + 256 * MiB, 16 * MiB})),
		       memory("memory@80000000", cells({2 * GiB, 16 * MiB}))}),
		 GiB, 2 * GiB},
		{"LowestStartWhateverTheEntryOrder",
		 root({memory("memory", cells({2 * GiB + 512 * MiB, 16 * MiB, 2 * GiB, 16 * MiB}))}),
		 GiB, 2 * GiB},
		{"FallbackInsideALaterRegionReturnsAtOnce",
		 root({memory("memory@40000000", cells({GiB, 16 * MiB})),
		       memory("memory@80000000", cells({2 * GiB, GiB}))}),
		 2 * GiB + 128 * MiB, 2 * GiB + 128 * MiB},
		{"RegionAtZero", root({memory("memory@0", cells({0, 16 * MiB}))}), GiB, 0},
		{"RegionAt4GiBMinus1CountsAsNothingFound",
		 root({memory("memory@ffffffff", cells({0xFFFFFFFF, 1}))}), GiB, GiB},
		{"HighestStartThatRoundsWithin32Bits",
		 root({memory("memory@ffe00000", cells({0xFFE00000, MiB}))}), GiB, 0xFFE00000},
		{"StartTooHighToRoundUpGivesTheFallback",
		 root({memory("memory@ffe00001", cells({0xFFE00001, MiB}))}), GiB, GiB},
		{"RegionEndIsComputedIn64Bits",
		 root(1, 2, {memory("memory@40000000", cells({GiB, 0, 16 * MiB})),
		             memory("memory@80000000", cells({2 * GiB, 1, 0}))}),
		 3 * GiB + MiB, 3 * GiB + MiB},

		// Which nodes and entries count.
		{"NoMemoryNodeGivesTheFallback", root({{"cpus", {}, {}}}), GiB, GiB},
		{"NodeWithoutDeviceTypeIsIgnored",
		 root({{"memory@40000000", {{"reg", cells({GiB, GiB})}}, {}},
		       memory("memory@80000000", cells({2 * GiB, GiB}))}),
		 3 * GiB + 512 * MiB, 2 * GiB},
		{"DeviceTypeThatOnlyBeginsWithMemoryIsIgnored",
		 root({{"memory@40000000",
		        {{"device_type", text("memoryx")}, {"reg", cells({GiB, GiB})}},
		        {}},
		       memory("memory@80000000", cells({2 * GiB, GiB}))}),
		 3 * GiB + 512 * MiB, 2 * GiB},
		{"MemoryNodeTwoLevelsDown",
		 root({{"soc", {}, {{"bus", {}, {memory("memory@80000000", cells({2 * GiB, GiB}))}}}}}),
		 GiB, 2 * GiB},
		{"EntryOfSizeZeroIsIgnored",
		 root({memory("memory", cells({GiB, 0, 2 * GiB, GiB}))}), 3 * GiB + 512 * MiB, 2 * GiB},
		{"EntryAbove4GiBIsIgnored",
		 root(2, 1, {memory("memory", cells({1, GiB, GiB, 0, 2 * GiB, GiB}))}), GiB + MiB,
		 2 * GiB},
		{"UsableMemoryReplacesReg",
		 root({{"memory@40000000",
		        {{"device_type", text("memory")},
		         {"kovra,usable-memory", cells({2 * GiB, GiB})},
		         {"reg", cells({GiB, 2 * GiB})}},
		        {}}}),
		 GiB + MiB, 2 * GiB},
		{"ShortUsableMemoryHidesRegAndSkipsTheNode",
		 root({{"memory@40000000",
		        {{"device_type", text("memory")},
		         {"kovra,usable-memory", cells({2 * GiB})},
		         {"reg", cells({GiB, 2 * GiB})}},
		        {}}}),
		 3 * GiB + 512 * MiB, 3 * GiB + 512 * MiB},
		{"TrailingCellBehindTheLastEntryIsIgnored",
		 root({memory("memory@80000000", cells({2 * GiB, GiB, GiB}))}), 3 * GiB + 512 * MiB,
		 2 * GiB},
		{"TrailingBytesBehindTheLastEntryAreIgnored",
		 root({memory("memory@80000000", {0x80, 0, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0, 0x10, 0, 0})}),
		 3 * GiB + 512 * MiB, 2 * GiB},

		// The usable range of /chosen.
		{"UsableRangeInsideARegion",
		 root({chosen_range(cells({2 * GiB + 64 * MiB, 16 * MiB})),
		       memory("memory@80000000", cells({2 * GiB, GiB}))}),
		 GiB, 2 * GiB + 64 * MiB},
		{"UsableRangeWinsOverAFallbackInsideTheRegion",
		 root({chosen_range(cells({2 * GiB + 64 * MiB, 16 * MiB})),
		       memory("memory@80000000", cells({2 * GiB, GiB}))}),
		 2 * GiB + 128 * MiB, 2 * GiB + 64 * MiB},
		{"UsableRangeCutsTheLowestRegion",
		 root({chosen_range(cells({GiB + 3 * MiB, GiB})),
		       memory("memory@80000000", cells({2 * GiB, GiB})),
		       memory("memory@40000000", cells({GiB, 128 * MiB}))}),
		 3 * GiB + 512 * MiB, GiB + 4 * MiB},
		{"UsableRangeSkipsRegionsItDoesNotOverlap",
		 root({chosen_range(cells({2 * GiB + 512 * MiB, 16 * MiB})),
		       memory("memory@40000000", cells({GiB, 128 * MiB})),
		       memory("memory@80000000", cells({2 * GiB, GiB}))}),
		 GiB, 2 * GiB + 512 * MiB},
		{"UsableRangeEndingAtARegionStartDoesNotOverlapIt",
		 root({chosen_range(cells({GiB, GiB})),
		       memory("memory@80000000", cells({2 * GiB, GiB}))}),
		 3 * GiB + 512 * MiB, 3 * GiB + 512 * MiB},
		{"UsableRangeOverlappingNoRegionGivesTheFallback",
		 root({chosen_range(cells({3 * GiB + 512 * MiB, 16 * MiB})),
		       memory("memory@80000000", cells({2 * GiB, GiB}))}),
		 2 * GiB + 128 * MiB, 2 * GiB + 128 * MiB},
		{"UsableRangeOfSizeZeroGivesTheFallback",
		 root({chosen_range(cells({2 * GiB, 0})),
		       memory("memory@80000000", cells({2 * GiB, GiB}))}),
		 GiB, GiB},
		{"UsableRangeAbove4GiBGivesTheFallback",
		 root(2, 1, {chosen_range(cells({1, 0, GiB})),
		             memory("memory@80000000", cells({0, 2 * GiB, GiB}))}),
		 GiB, GiB},
		{"UsableRangeShorterThanAnEntryCountsAsAbsent",
		 root({chosen_range(cells({2 * GiB + 64 * MiB})),
		       memory("memory@80000000", cells({2 * GiB, GiB}))}),
		 2 * GiB + 128 * MiB, 2 * GiB + 128 * MiB},
		{"OnlyTheFirstUsableRangeCounts",
		 root({chosen_range(cells({2 * GiB + 64 * MiB, 16 * MiB, GiB, 16 * MiB})),
		       memory("memory@40000000", cells({GiB, 128 * MiB})),
		       memory("memory@80000000", cells({2 * GiB, GiB}))}),
		 GiB + MiB, 2 * GiB + 64 * MiB},
		{"UsableRangeEndIsComputedIn64Bits",
		 root(1, 2, {chosen_range(cells({3 * GiB, 1, 0})),
		             memory("memory@80000000", cells({2 * GiB, 0, 2 * GiB}))}),
		 GiB, 3 * GiB},
	};
}

// gtest finds this by argument-dependent lookup and prints only the name, since the Node tree has
// no printer.
void PrintTo(const MemStartCase &test_case, std::ostream *out)
{
	*out << test_case.name;
}

class MemStart : public testing::TestWithParam<MemStartCase> {};

TEST_P(MemStart, AnswersAsTheTreeSays)
{
	// Each run builds its own tree, so one row's tree never affects another row.
	Tree tree(GetParam().root);
	EXPECT_EQ(dt_usable_mem_start(GetParam().fallback, tree.blob()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Trees, MemStart, testing::ValuesIn(mem_start_cases()),
                         [](const testing::TestParamInfo<MemStartCase> &info) {
	                         return std::string(info.param.name);
                         });

// With no tree at all, the fallback comes back unchanged.
TEST(MemStartInput, NoTreeGivesTheFallback)
{
	EXPECT_EQ(dt_usable_mem_start(0x48000000, nullptr), 0x48000000u);
}

TEST(MemStartInput, BadMagicGivesTheFallback)
{
	// Checks first that the intact tree answers from its memory node. That way the fallback seen
	// afterwards can only come from the broken magic.
	Tree tree(root({memory("memory@80000000", cells({2 * GiB, GiB}))}));
	ASSERT_EQ(dt_usable_mem_start(GiB, tree.blob()), 2 * GiB);
	// Byte 3 is the last byte of the big-endian magic word at offset 0; flipping its low bit
	// leaves the rest of the tree as it was.
	tree.bytes()[3] ^= 1;
	EXPECT_EQ(dt_usable_mem_start(GiB, tree.blob()), GiB);
}

TEST(MemStartInput, TreeWithoutNodesGivesTheFallback)
{
	// The tree has no nodes, so there is neither a /chosen range nor a memory node to read.
	auto tree = tree_without_nodes();
	EXPECT_EQ(dt_usable_mem_start(GiB, tree.data()), GiB);
}

TEST(MemStartInput, TreeIsLeftUnchanged)
{
	Tree tree(root({chosen_range(cells({2 * GiB + 64 * MiB, 16 * MiB})),
	                memory("memory@80000000", cells({2 * GiB, GiB}))}));
	// Snapshots totalsize bytes, covering /chosen and the memory node the call reads.
	std::vector<uint8_t> before(tree.bytes(), tree.bytes() + fdt_totalsize(tree.blob()));
	dt_usable_mem_start(GiB, tree.blob());
	// Compares the same number of bytes as the snapshot, so any write by the call into the tree
	// shows here.
	EXPECT_EQ(std::vector<uint8_t>(tree.bytes(), tree.bytes() + before.size()), before);
}

// Trees broken as a hostile or broken boot loader could pass them. Each lies in a GuardedTree,
// so that a read past its end faults even without AddressSanitizer, and each must give the
// fallback.
constexpr uint32_t hostile_fallback = 0xF0000000;

// One memory node at 0x40000000, 256 MiB, and one reservation: it answers 0x40000000 for
// hostile_fallback.
Blob one_memory_node()
{
	// The single reservation gives the hostile cases a list with an entry ahead of the end entry
	// they break. The region [0x40000000, 0x50000000) is already 2 MiB aligned and does not
	// contain hostile_fallback, so the answer is its start.
	return Blob(Tree(root({memory("memory@40000000", cells({0x40000000, 0x10000000}))}),
	                 {{0x4f000000, 0x10000}}));
}

TEST(MemStartHostile, TheUnbrokenTreeAnswersFromItsMemoryNode)
{
	// The control for the cases below. Because this unbroken tree answers 0x40000000 inside the
	// same guard, a hostile case's fallback can only come from its break.
	GuardedTree tree(one_memory_node().bytes());
	EXPECT_EQ(dt_usable_mem_start(hostile_fallback, tree.get()), 0x40000000u);
}

// A hostile tree and where the GuardedTree places it.
struct HostileCase {
	const char *name;
	Blob (*tree)();
	// The number of bytes the tree is placed off its boundary; the last two rows use 2 and 4.
	uint32_t misalignment;
};

void PrintTo(const HostileCase &test_case, std::ostream *out)
{
	*out << test_case.name;
}

std::vector<HostileCase> hostile_cases()
{
	return {
		// libfdt hands the value out with a length of -1; read as unsigned, the walk over the
		// entries would run up to 4 GiB past the property.
		{"RegLengthWordAllOnes",
		 [] {
			 Blob blob = one_memory_node();
			 // Only the length word changes; the name offset and the value bytes stay where they
			 // were.
			 blob.set_word(blob.property_length_offset("/memory@40000000", "reg"), 0xFFFFFFFF);
			 return blob;
		 },
		 0},
		// The structure block ends the tree with a property tag and a length of 0xFFFFFFF8:
		// libfdt's offset sum wraps back inside its bounds, and looking up the root's first
		// property reads the name offset from the 4 bytes behind the tree.
		{"PropertyLengthWrappingAtTheTreeEnd",
		 [] { return Blob(begin_node("") + cells({FDT_PROP, 0xFFFFFFF8}), text("#address-cells")); },
		 0},
		// libfdt would load every tag and property header 2 bytes off a word boundary.
		{"StructureBlockOffTheWordBoundary",
		 [] {
			 Blob blob = one_memory_node();
			 // Two bytes inserted where the structure block starts leave the block 2 bytes off a
			 // word boundary, as the check's own test case of the same name does.
			 blob.insert(blob.struct_offset(), 2);
			 return blob;
		 },
		 0},
		// The answer would be the fallback anyway (libfdt finds no property name in a tree off
		// its 8-byte boundary), but only after libfdt has walked the nodes with loads that a
		// core with the MMU off faults on; on the host, UndefinedBehaviorSanitizer sees them.
		// The reservation list's end entry given the size 1: the list never ends. The RAM start
		// does not read the list, but a tree the check refuses gives the fallback.
		{"ReservationListWithoutItsEndEntry",
		 [] {
			 Blob blob = one_memory_node();
			 // The end entry is an 8-byte address then an 8-byte size, both big-endian, so offset
			 // 12 is the low word of its size. Giving it 1 means the entry no longer ends the
			 // list.
			 blob.set_word(blob.reservation_end_offset() + 12, 1);
			 return blob;
		 },
		 0},
		{"TreeOffTheWordBoundary", one_memory_node, 2},
		{"TreeOffThe8ByteBoundary", one_memory_node, 4},
	};
}

class MemStartHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(MemStartHostile, GivesTheFallback)
{
	// The case's bytes are placed misalignment bytes off the boundary, ahead of the guard page.
	GuardedTree tree(GetParam().tree().bytes(), GetParam().misalignment);
	EXPECT_EQ(dt_usable_mem_start(hostile_fallback, tree.get()), hostile_fallback);
}

INSTANTIATE_TEST_SUITE_P(Trees, MemStartHostile, testing::ValuesIn(hostile_cases()),
                         [](const testing::TestParamInfo<HostileCase> &info) {
	                         return std::string(info.param.name);
                         });

// A big-endian cell string, the cell count to read from it, and the 64-bit value expected.
struct CellsCase {
	Bytes cells;
	uint32_t count;
	uint64_t expected;
};

// Prints the length in cells (bytes divided by 4) and the count, for example "2 cells, count 1",
// because the raw bytes would not identify the row.
void PrintTo(const CellsCase &test_case, std::ostream *out)
{
	*out << test_case.cells.size() / 4 << " cells, count " << test_case.count;
}

class CellsValue : public testing::TestWithParam<CellsCase> {};

TEST_P(CellsValue, ReadsBigEndianCells)
{
	EXPECT_EQ(dt_read_cells_value(GetParam().cells.data(), GetParam().count), GetParam().expected);
}

// Counts 0 and 1 both expect the first cell alone. Count 3 expects the same value as count 2, so
// the third cell is never read. The last row shows that an all-ones cell does not sign-extend.
INSTANTIATE_TEST_SUITE_P(
	Counts, CellsValue,
	testing::Values(CellsCase{cells({0x12345678, 0x9abcdef0}), 0, 0x12345678},
	                CellsCase{cells({0x12345678, 0x9abcdef0}), 1, 0x12345678},
	                CellsCase{cells({0x12345678, 0x9abcdef0}), 2, 0x123456789abcdef0},
	                CellsCase{cells({0x12345678, 0x9abcdef0, 0xffffffff}), 3,
	                          0x123456789abcdef0},
	                CellsCase{cells({0xffffffff}), 1, 0xffffffff}));

TEST(CellsValue, ReadsCellsAtAnOddAddress)
{
	// The array is aligned to 4, so bytes + 1 is off a word boundary. The 0xee bytes sit just
	// outside the cells, so if they were read the expected values would not match.
	alignas(4) const uint8_t bytes[12] = {0xee, 1, 2, 3, 4, 5, 6, 7, 8, 0xee};
	EXPECT_EQ(dt_read_cells_value(bytes + 1, 2), 0x0102030405060708u);
	// With count 1, only bytes 1 to 4 form the value: 0x01020304.
	EXPECT_EQ(dt_read_cells_value(bytes + 1, 1), 0x01020304u);
}

TEST(RootCellCount, ReadsTheRootProperty)
{
	// root(2, 3, …) writes both counts as properties of the root node.
	Tree tree(root(2, 3, {}));
	EXPECT_EQ(dt_root_cell_count(tree.blob(), "#address-cells"), 2u);
	EXPECT_EQ(dt_root_cell_count(tree.blob(), "#size-cells"), 3u);
}

TEST(RootCellCount, MissingOrShortPropertyReadsAsOne)
{
	// "#address-cells" is 3 bytes, one short of a cell, so it counts as absent. "#size-cells" is
	// missing, and "other" must not be taken for either count.
	Tree tree({"", {{"#address-cells", {0, 0, 2}}, {"other", cells({7})}}, {}});
	EXPECT_EQ(dt_root_cell_count(tree.blob(), "#address-cells"), 1u);
	EXPECT_EQ(dt_root_cell_count(tree.blob(), "#size-cells"), 1u);
}

TEST(RootCellCount, TreeWithoutRootReadsAsOne)
{
	// With no nodes there is no root property to read, so both names fall back to one cell.
	auto tree = tree_without_nodes();
	EXPECT_EQ(dt_root_cell_count(tree.data(), "#address-cells"), 1u);
}

}  // namespace
