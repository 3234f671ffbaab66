// The start of usable RAM over device trees built with libfdt's sequential-write calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libfdt.h>
}

#include "mem-start.h"

namespace {

constexpr uint32_t MiB = 0x100000;
constexpr uint32_t GiB = 0x40000000;

using Bytes = std::vector<uint8_t>;

Bytes cells(std::initializer_list<uint32_t> values)
{
	Bytes bytes;
	for (uint32_t value : values)
		for (int shift = 24; shift >= 0; shift -= 8)
			bytes.push_back(static_cast<uint8_t>(value >> shift));
	return bytes;
}

Bytes text(const char *value)
{
	return Bytes(value, value + std::strlen(value) + 1);
}

struct Property {
	std::string name;
	Bytes value;
};

struct Node {
	std::string name;
	std::vector<Property> properties;
	std::vector<Node> children;
};

// A flattened tree, 8-byte aligned as libfdt wants it.
class Tree {
public:
	explicit Tree(const Node &root) : storage_(64 * 1024 / 8)
	{
		void *fdt = storage_.data();
		check(fdt_create(fdt, static_cast<int>(storage_.size() * 8)));
		check(fdt_finish_reservemap(fdt));
		add(fdt, root);
		check(fdt_finish(fdt));
	}

	const void *blob() const { return storage_.data(); }
	uint8_t *bytes() { return reinterpret_cast<uint8_t *>(storage_.data()); }

private:
	static void check(int result) { ASSERT_EQ(result, 0) << fdt_strerror(result); }

	static void add(void *fdt, const Node &node)
	{
		check(fdt_begin_node(fdt, node.name.c_str()));
		for (const Property &property : node.properties)
			check(fdt_property(fdt, property.name.c_str(), property.value.data(),
			                   static_cast<int>(property.value.size())));
		for (const Node &child : node.children)
			add(fdt, child);
		check(fdt_end_node(fdt));
	}

	std::vector<uint64_t> storage_;
};

// A root with the given cell counts and children.
Node root(uint32_t address_cells, uint32_t size_cells, std::vector<Node> children)
{
	return {"",
	        {{"#address-cells", cells({address_cells})}, {"#size-cells", cells({size_cells})}},
	        std::move(children)};
}

Node root(std::vector<Node> children)
{
	return root(1, 1, std::move(children));
}

Node memory(const char *name, Bytes reg)
{
	return {name, {{"device_type", text("memory")}, {"reg", std::move(reg)}}, {}};
}

Node chosen_range(Bytes range)
{
	return {"chosen", {{"kovra,usable-memory-range", std::move(range)}}, {}};
}

struct MemStartCase {
	const char *name;
	Node root;
	uint32_t fallback;
	uint32_t expected;
};

std::vector<MemStartCase> mem_start_cases()
{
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

void PrintTo(const MemStartCase &test_case, std::ostream *out)
{
	*out << test_case.name;
}

class MemStart : public testing::TestWithParam<MemStartCase> {};

TEST_P(MemStart, AnswersAsTheTreeSays)
{
	Tree tree(GetParam().root);
	EXPECT_EQ(dt_usable_mem_start(GetParam().fallback, tree.blob()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Trees, MemStart, testing::ValuesIn(mem_start_cases()),
                         [](const testing::TestParamInfo<MemStartCase> &info) {
	                         return std::string(info.param.name);
                         });

TEST(MemStartInput, NoTreeGivesTheFallback)
{
	EXPECT_EQ(dt_usable_mem_start(0x48000000, nullptr), 0x48000000u);
}

TEST(MemStartInput, BadMagicGivesTheFallback)
{
	Tree tree(root({memory("memory@80000000", cells({2 * GiB, GiB}))}));
	ASSERT_EQ(dt_usable_mem_start(GiB, tree.blob()), 2 * GiB);
	tree.bytes()[3] ^= 1;
	EXPECT_EQ(dt_usable_mem_start(GiB, tree.blob()), GiB);
}

// A finished tree without a single node, not even the root.
std::vector<uint64_t> tree_without_nodes()
{
	std::vector<uint64_t> storage(512);
	void *fdt = storage.data();
	EXPECT_EQ(fdt_create(fdt, 4096), 0);
	EXPECT_EQ(fdt_finish_reservemap(fdt), 0);
	EXPECT_EQ(fdt_finish(fdt), 0);
	return storage;
}

TEST(MemStartInput, TreeWithoutNodesGivesTheFallback)
{
	auto tree = tree_without_nodes();
	EXPECT_EQ(dt_usable_mem_start(GiB, tree.data()), GiB);
}

TEST(MemStartInput, TreeIsLeftUnchanged)
{
	Tree tree(root({chosen_range(cells({2 * GiB + 64 * MiB, 16 * MiB})),
	                memory("memory@80000000", cells({2 * GiB, GiB}))}));
	std::vector<uint8_t> before(tree.bytes(), tree.bytes() + fdt_totalsize(tree.blob()));
	dt_usable_mem_start(GiB, tree.blob());
	EXPECT_EQ(std::vector<uint8_t>(tree.bytes(), tree.bytes() + before.size()), before);
}

struct CellsCase {
	Bytes cells;
	uint32_t count;
	uint64_t expected;
};

void PrintTo(const CellsCase &test_case, std::ostream *out)
{
	*out << test_case.cells.size() / 4 << " cells, count " << test_case.count;
}

class CellsValue : public testing::TestWithParam<CellsCase> {};

TEST_P(CellsValue, ReadsBigEndianCells)
{
	EXPECT_EQ(dt_read_cells_value(GetParam().cells.data(), GetParam().count), GetParam().expected);
}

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
	alignas(4) const uint8_t bytes[12] = {0xee, 1, 2, 3, 4, 5, 6, 7, 8, 0xee};
	EXPECT_EQ(dt_read_cells_value(bytes + 1, 2), 0x0102030405060708u);
	EXPECT_EQ(dt_read_cells_value(bytes + 1, 1), 0x01020304u);
}

TEST(RootCellCount, ReadsTheRootProperty)
{
	Tree tree(root(2, 3, {}));
	EXPECT_EQ(dt_root_cell_count(tree.blob(), "#address-cells"), 2u);
	EXPECT_EQ(dt_root_cell_count(tree.blob(), "#size-cells"), 3u);
}

TEST(RootCellCount, MissingOrShortPropertyReadsAsOne)
{
	Tree tree({"", {{"#address-cells", {0, 0, 2}}, {"other", cells({7})}}, {}});
	EXPECT_EQ(dt_root_cell_count(tree.blob(), "#address-cells"), 1u);
	EXPECT_EQ(dt_root_cell_count(tree.blob(), "#size-cells"), 1u);
}

TEST(RootCellCount, TreeWithoutRootReadsAsOne)
{
	auto tree = tree_without_nodes();
	EXPECT_EQ(dt_root_cell_count(tree.data(), "#address-cells"), 1u);
}

}  // namespace
