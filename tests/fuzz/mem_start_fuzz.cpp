// libFuzzer target: the start of usable RAM (and the untrusted-tree check in front of it) over
// any bytes, built natively with AddressSanitizer and UndefinedBehaviorSanitizer.
//
// An input is a device tree, maybe followed by parameters. The tree is the first totalsize bytes
// (as its header says; at least the 8 bytes that hold the magic and totalsize, filled up with
// zeros where the input is shorter), placed in a heap block of exactly that size, so that a read
// past the tree's end is a read past the block, which AddressSanitizer reports. Bytes behind the
// tree, when there are any, choose the tree's distance from an 8-byte boundary (first byte, low
// 3 bits) and the fallback address (next 4 bytes, little-endian); a plain tree from dtc runs
// 8-byte aligned with the fallback 0x48000000.
//
// The same input as a whole is also a file of that many bytes: the check must stay inside it,
// and libfdt must count the memory-reservation entries of a tree the check passes without an
// error (the EFI stub's copy of the tree would take that error for a size).
//
// An answer other than the fallback is a start rounded up to 2 MiB; anything else is a fault
// and traps.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include <kovra/dt-guard.h>
#include <libfdt.h>
#include "mem-start.h"

namespace {

constexpr uint32_t default_fallback = 0x48000000;
constexpr uint32_t mem_start_align = 0x200000;
// Trees larger than this are not tried: filling them up would only slow the run down.
constexpr uint32_t largest_tree = 256 * 1024;

uint32_t big_endian_word(const uint8_t *bytes)
{
	return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

uint32_t little_endian_word(const uint8_t *bytes)
{
	return uint32_t{bytes[3]} << 24 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[1]} << 8 | bytes[0];
}

void expect(bool condition)
{
	if (!condition)
		__builtin_trap();
}

// The input as a file read into a buffer of its own size.
void check_as_file(const uint8_t *data, size_t size)
{
	if (size > largest_tree)
		return;
	std::unique_ptr<uint8_t[]> file(new uint8_t[size]);
	memcpy(file.get(), data, size);
	if (dt_check_untrusted(file.get(), static_cast<uint32_t>(size)) == 0)
		expect(fdt_num_mem_rsv(file.get()) >= 0);
}

// The input as a tree a boot loader passed, with the parameters behind it.
void check_as_boot_loader_tree(const uint8_t *data, size_t size)
{
	uint8_t head[8] = {};
	memcpy(head, data, size < sizeof head ? size : sizeof head);
	uint32_t tree_size = big_endian_word(head + 4);
	if (tree_size < sizeof head)
		tree_size = sizeof head;
	if (tree_size > largest_tree)
		return;

	uint32_t misalignment = 0;
	uint32_t fallback = default_fallback;
	if (size > tree_size) {
		const uint8_t *parameters = data + tree_size;
		size_t count = size - tree_size;
		misalignment = parameters[0] & 7;
		if (count >= 5)
			fallback = little_endian_word(parameters + 1);
	}

	// new[] hands out 8-byte aligned blocks (16 on this host).
	std::unique_ptr<uint8_t[]> block(new uint8_t[misalignment + tree_size]);
	uint8_t *tree = block.get() + misalignment;
	size_t copied = size < tree_size ? size : tree_size;
	memcpy(tree, data, copied);
	memset(tree + copied, 0, tree_size - copied);

	uint32_t start = dt_usable_mem_start(fallback, tree);
	expect(start == fallback || start % mem_start_align == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	check_as_file(data, size);
	check_as_boot_loader_tree(data, size);
	return 0;
}
