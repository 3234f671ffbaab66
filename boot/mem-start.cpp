// Start of usable RAM, read from the flattened device tree that the boot loader passed.
//
// This runs before the start-up code has fixed up the global offset table and cleared BSS, on
// the stack it has just set: nothing here may reach a global or a writable static. Besides its
// arguments and the stack it touches only constant strings (reached relative to the code) and
// the tree itself, through the untrusted-tree check, libfdt's read-only calls and strcmp, which
// use no globals either.
//
// The tree is whatever the boot loader's r2 points at. Nothing of it is handed to libfdt before
// dt_check_untrusted has found it whole, aligned and walkable; a tree it refuses gives the
// fallback. In a tree it has passed, every property lies inside the structure block, which
// libfdt's header check keeps below 2 GiB: the length libfdt gives for a property it found is
// never negative.
#include "mem-start.h"

#include <libfdt.h>
#include <string.h>

#include <kovra/dt-guard.h>

namespace {

// The lowest usable start is rounded up to this boundary.
constexpr uint32_t MEM_START_ALIGN = 0x200000;
// Starts above this cannot be rounded up to MEM_START_ALIGN in 32 bits.
constexpr uint32_t highest_alignable_start = 0u - MEM_START_ALIGN;
// The lowest start while nothing has been found.
constexpr uint32_t nothing_found = 0xFFFFFFFF;

// Address and size cells of one entry of "reg", "kovra,usable-memory" or
// "kovra,usable-memory-range".
struct EntryLayout {
	uint32_t address_cells;
	uint32_t size_cells;

	uint32_t bytes() const { return 4 * (address_cells + size_cells); }
};

// Entries are read with one or two address cells and one or two size cells. With 0 cells an
// entry would take its address or size from the neighbouring cells, or the walk over a node's
// entries would not advance; such a tree is treated like one with too many cells.
bool is_usable_cell_count(uint32_t count)
{
	return count == 1 || count == 2;
}

// One entry as a 32-bit machine sees it: [start, end) with the end in 64 bits.
struct Region {
	uint32_t start;
	uint64_t end;
	bool usable;  // a size other than 0, and an address below 4 GiB
};

Region read_region(const void *entry, EntryLayout layout)
{
	auto *cells = static_cast<const fdt32_t *>(entry);
	uint64_t size = dt_read_cells_value(cells + layout.address_cells, layout.size_cells);
	bool above_4gib = layout.address_cells == 2 && fdt32_ld(&cells[0]) != 0;
	uint32_t start = fdt32_ld(&cells[layout.address_cells - 1]);
	return {start, start + size, size != 0 && !above_4gib};
}

bool is_memory_node(const void *tree, int node)
{
	auto *type = static_cast<const char *>(fdt_getprop(tree, node, "device_type", nullptr));
	return type != nullptr && strcmp(type, "memory") == 0;
}

// The regions a memory node offers: its "kovra,usable-memory" when present (whatever its
// length), else its "reg".
const void *memory_node_regions(const void *tree, int node, uint32_t *length)
{
	int value_length = 0;
	const void *value = fdt_getprop(tree, node, "kovra,usable-memory", &value_length);
	if (value == nullptr)
		value = fdt_getprop(tree, node, "reg", &value_length);
	*length = value != nullptr ? static_cast<uint32_t>(value_length) : 0;
	return value;
}

uint32_t round_up_to_mem_start_align(uint32_t address)
{
	return ((address - 1) | (MEM_START_ALIGN - 1)) + 1;
}

}  // namespace

extern "C" uint64_t dt_read_cells_value(const void *cells, uint32_t count)
{
	auto *cell = static_cast<const fdt32_t *>(cells);
	if (count < 2)
		return fdt32_ld(&cell[0]);
	return (static_cast<uint64_t>(fdt32_ld(&cell[0])) << 32) | fdt32_ld(&cell[1]);
}

extern "C" uint32_t dt_root_cell_count(const void *tree, const char *name)
{
	int root = fdt_path_offset(tree, "/");
	if (root < 0)
		return 1;
	int length = 0;
	auto *value = static_cast<const fdt32_t *>(fdt_getprop(tree, root, name, &length));
	if (value == nullptr || length < 4)
		return 1;
	return fdt32_ld(value);
}

extern "C" uint32_t dt_usable_mem_start(uint32_t fallback, const void *tree)
{
	// The check refuses a NULL tree and one without the magic word too.
	if (dt_check_untrusted(tree, dt_unknown_size) != 0)
		return fallback;

	EntryLayout layout{dt_root_cell_count(tree, "#address-cells"),
	                   dt_root_cell_count(tree, "#size-cells")};
	if (!is_usable_cell_count(layout.address_cells) || !is_usable_cell_count(layout.size_cells))
		return fallback;

	// A boot loader may narrow RAM down to one usable range in /chosen (its first entry).
	Region range{};
	bool have_range = false;
	int chosen = fdt_path_offset(tree, "/chosen");
	if (chosen >= 0) {
		int length = 0;
		const void *value = fdt_getprop(tree, chosen, "kovra,usable-memory-range", &length);
		if (value != nullptr && static_cast<uint32_t>(length) >= layout.bytes()) {
			range = read_region(value, layout);
			if (!range.usable)
				return fallback;
			have_range = true;
		}
	}

	int node = fdt_next_node(tree, -1, nullptr);
	if (node < 0)
		return fallback;

	uint32_t lowest = nothing_found;
	for (; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
		if (!is_memory_node(tree, node))
			continue;
		uint32_t length;
		auto *regions = static_cast<const uint8_t *>(memory_node_regions(tree, node, &length));
		if (regions == nullptr)
			continue;

		// Whole entries only; trailing bytes are ignored.
		uint32_t whole_cells_length = length & ~3u;
		for (uint32_t offset = 0; offset + layout.bytes() <= whole_cells_length;
		     offset += layout.bytes()) {
			Region region = read_region(regions + offset, layout);
			if (!region.usable)
				continue;
			if (have_range) {
				uint32_t low = region.start > range.start ? region.start : range.start;
				uint64_t high = region.end < range.end ? region.end : range.end;
				if (low < high && low < lowest)
					lowest = low;
			} else {
				// RAM around the running image is as good as any: keep the guess.
				if (region.start <= fallback && fallback < region.end)
					return fallback;
				if (region.start < lowest)
					lowest = region.start;
			}
		}
	}

	// Nothing found, or a start so close to 4 GiB that rounding it up would wrap to 0.
	if (lowest == nothing_found || lowest > highest_alignable_start)
		return fallback;
	return round_up_to_mem_start_align(lowest);
}
