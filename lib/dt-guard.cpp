// The check that a device tree from outside is safe to hand to libfdt.
//
// libfdt's header check covers the magic, the version, the tree's own alignment and that each
// block starts (and, where its size is recorded, ends) inside totalsize. What it leaves open is
// closed here:
//  - it reads the header, and for an old version fields behind the header, before it knows
//    that the tree is that long; and it does not know how much memory the caller has;
//  - the structure block and the memory-reservation map may start at any offset, and libfdt
//    reads their words and 64-bit entries with plain loads, which fault when unaligned on a core
//    running with the MMU off;
//  - its tag walk adds a property's length to the offset in 32 bits: a length near 4 GiB wraps
//    the sum past its bounds check, and libfdt then reads property headers beyond the tree,
//    hands out lengths that are negative, or walks in a circle;
//  - nothing makes the structure block end in its end tag, so a property value can be the
//    last thing in the tree, and a string compare on it runs past the end;
//  - nothing makes the memory-reservation list end: libfdt looks for its end entry (the first
//    one of size 0) up to the tree's end, and without one its count is an error, which
//    fdt_open_into and fdt_pack take for a size: the copy then moves about 4 GiB.
// The walk below takes the same steps over the structure block as libfdt's and requires each
// tag, whole, inside the block, up to an end tag; another walk requires the reservation list's
// end entry inside the list's own room, before the next block.
//
// The start of usable RAM calls this before the start-up code has fixed up the global offset
// table, with the MMU off: no globals, and only byte loads of the tree.
#include <kovra/dt-guard.h>

#include <libfdt.h>
#include <string.h>

namespace {

constexpr uint32_t header_size = sizeof(struct fdt_header);

// The first version whose structure block size is in the header.
constexpr uint32_t version_with_struct_size = 17;
// Before this version a property value of 8 bytes or more starts on an 8-byte boundary of the
// structure block, with 4 bytes of padding in front of it when needed.
constexpr uint32_t version_without_value_padding = 16;

// Whether size bytes from tree stay below the end of the address space.
bool fits_in_address_space(const void *tree, uint32_t size)
{
	return size <= UINTPTR_MAX - reinterpret_cast<uintptr_t>(tree) + 1;
}

uint32_t word_at(const uint8_t *bytes, uint32_t offset)
{
	return fdt32_ld(reinterpret_cast<const fdt32_t *>(bytes + offset));
}

uint32_t tag_align(uint32_t offset)
{
	return (offset + FDT_TAGSIZE - 1) & ~(FDT_TAGSIZE - 1);
}

// One entry of the memory-reservation list: a 64-bit address, then a 64-bit size.
constexpr uint32_t reservation_size = 2 * sizeof(uint64_t);
constexpr uint32_t reservation_size_field = sizeof(uint64_t);

// Where a list that starts at start and may reach end at the latest has to stop because of a
// block: at the block when it starts inside [start, end), else still at end.
uint32_t nearer_end(uint32_t start, uint32_t end, uint32_t block)
{
	return block >= start && block < end ? block : end;
}

// The bytes the reservation list may use: from its start up to the block that the header places
// next behind it (a block that starts where the list does leaves it none), or up to the tree's
// end when no block follows. libfdt's header check has kept the list's start inside the tree.
uint32_t reservation_room(const void *tree, uint32_t total_size)
{
	uint32_t start = fdt_off_mem_rsvmap(tree);
	uint32_t end = nearer_end(start, total_size, fdt_off_dt_struct(tree));
	end = nearer_end(start, end, fdt_off_dt_strings(tree));
	return end - start;
}

// The reservation list, [0, room), entry by entry from its start as fdt_num_mem_rsv counts it:
// 0 when an entry whose size is 0, the list's end to libfdt whatever its address, lies whole
// inside the room.
int check_reservations(const uint8_t *list, uint32_t room)
{
	for (uint32_t offset = 0; room - offset >= reservation_size; offset += reservation_size) {
		uint32_t size_at = offset + reservation_size_field;
		if (word_at(list, size_at) == 0 && word_at(list, size_at + 4) == 0)
			return 0;
	}
	return -FDT_ERR_TRUNCATED;
}

// The structure block, [0, size), walked tag by tag from its start as libfdt walks it, with
// each step checked before it is taken: 0 when an end tag is reached and every tag before it
// lies whole inside the block.
int check_structure(const uint8_t *block, uint32_t size, uint32_t version)
{
	uint32_t offset = 0;
	for (;;) {
		if (offset > size || size - offset < FDT_TAGSIZE)
			return -FDT_ERR_TRUNCATED;
		uint32_t tag = word_at(block, offset);
		offset += FDT_TAGSIZE;
		switch (tag) {
		case FDT_BEGIN_NODE: {
			auto *name = block + offset;
			auto *end = static_cast<const uint8_t *>(memchr(name, '\0', size - offset));
			if (end == nullptr)
				return -FDT_ERR_TRUNCATED;
			offset += static_cast<uint32_t>(end - name) + 1;
			break;
		}
		case FDT_PROP: {
			// The value's length and the offset of the property's name, then the value.
			if (size - offset < 2 * FDT_TAGSIZE)
				return -FDT_ERR_TRUNCATED;
			uint32_t length = word_at(block, offset);
			offset += 2 * FDT_TAGSIZE;
			uint32_t padding = version < version_without_value_padding && length >= 8 &&
			                   offset % 8 != 0 ? 4 : 0;
			if (size - offset < padding || size - offset - padding < length)
				return -FDT_ERR_TRUNCATED;
			offset += padding + length;
			break;
		}
		case FDT_END_NODE:
		case FDT_NOP:
			break;
		case FDT_END:
			return 0;
		default:
			return -FDT_ERR_BADSTRUCTURE;
		}
		offset = tag_align(offset);
	}
}

}  // namespace

extern "C" int dt_check_untrusted(const void *tree, uint32_t buffer_size)
{
	if (tree == nullptr)
		return -FDT_ERR_BADMAGIC;
	// libfdt wants the tree on an 8-byte boundary, and its header accessors reach the fields as
	// members of the header record, which is only sound on an aligned one.
	if (reinterpret_cast<uintptr_t>(tree) % 8 != 0)
		return -FDT_ERR_ALIGNMENT;
	// libfdt's header check reads the whole header of the latest version, and older headers'
	// fields behind their end: the tree must hold that much before anything else is read.
	if (buffer_size < header_size || !fits_in_address_space(tree, header_size))
		return -FDT_ERR_TRUNCATED;
	if (fdt_magic(tree) != FDT_MAGIC)
		return -FDT_ERR_BADMAGIC;
	uint32_t total_size = fdt_totalsize(tree);
	if (total_size < header_size || total_size > buffer_size ||
	    !fits_in_address_space(tree, total_size))
		return -FDT_ERR_TRUNCATED;

	// A version libfdt reads, and each block starting inside the tree (and ending inside it,
	// where the header records the block's size).
	if (int error = fdt_check_header(tree))
		return error;

	if (fdt_off_mem_rsvmap(tree) % 8 != 0 || fdt_off_dt_struct(tree) % FDT_TAGSIZE != 0)
		return -FDT_ERR_ALIGNMENT;

	auto *bytes = static_cast<const uint8_t *>(tree);
	if (int error = check_reservations(bytes + fdt_off_mem_rsvmap(tree),
	                                   reservation_room(tree, total_size)))
		return error;

	uint32_t version = fdt_version(tree);
	uint32_t struct_offset = fdt_off_dt_struct(tree);
	// Older trees do not record the block's size: libfdt lets it reach the tree's end.
	uint32_t struct_size = version >= version_with_struct_size ? fdt_size_dt_struct(tree)
	                                                           : total_size - struct_offset;
	return check_structure(bytes + struct_offset, struct_size, version);
}
