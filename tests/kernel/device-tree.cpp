// A reader of the flattened device tree the kernel receives: the header's memory-reservation
// count and the properties of the root and of its child nodes ("/chosen", the PCI host). It
// trusts nothing beyond the header's total size.
#include "kernel.h"

namespace {

constexpr uint32_t fdt_magic = 0xd00dfeed;
constexpr uint32_t token_begin_node = 1;
constexpr uint32_t token_end_node = 2;
constexpr uint32_t token_prop = 3;
constexpr uint32_t token_nop = 4;

constexpr uint32_t align4(uint32_t offset) { return (offset + 3) & ~3u; }

bool same_text(const char *a, const char *b)
{
	while (*a && *a == *b) {
		++a;
		++b;
	}
	return *a == *b;
}

// Whether a node's name (with its unit address, if any) is name without one.
bool same_node_name(const char *node, const char *name)
{
	while (*name && *node == *name) {
		++node;
		++name;
	}
	return !*name && (!*node || *node == '@');
}

}

bool device_tree::open(uintptr_t address)
{
	base_ = reinterpret_cast<const uint8_t *>(address);
	if (be32(base_) != fdt_magic)
		return false;
	size_ = be32(base_ + 4);
	structure_ = be32(base_ + 8);
	strings_ = be32(base_ + 12);
	reservations_ = be32(base_ + 16);
	return structure_ < size_ && strings_ < size_ && reservations_ < size_;
}

uint32_t device_tree::reservation_count() const
{
	uint32_t count = 0;
	for (uint32_t at = reservations_; at + 16 <= size_; at += 16, ++count)
		if (be64(base_ + at) == 0 && be64(base_ + at + 8) == 0)
			break;
	return count;
}

const uint8_t *device_tree::property(const char *node_name, const char *name,
				     uint32_t *length) const
{
	const int node_depth = node_name ? 2 : 1;
	int depth = 0;
	bool in_node = false;
	for (uint32_t at = structure_; at + 4 <= size_;) {
		const uint32_t token = be32(base_ + at);
		at += 4;
		if (token == token_begin_node) {
			const char *node = reinterpret_cast<const char *>(base_ + at);
			uint32_t end = at;
			while (end < size_ && base_[end])
				++end;
			++depth;
			in_node = depth == node_depth && (!node_name || same_node_name(node, node_name));
			at = align4(end + 1);
		} else if (token == token_end_node) {
			if (in_node)
				return nullptr;
			--depth;
		} else if (token == token_prop) {
			if (at + 8 > size_)
				return nullptr;
			const uint32_t value_length = be32(base_ + at);
			const uint32_t name_offset = be32(base_ + at + 4);
			const uint8_t *value = base_ + at + 8;
			at = align4(at + 8 + value_length);
			if (in_node && strings_ + name_offset < size_ &&
			    same_text(reinterpret_cast<const char *>(base_ + strings_ + name_offset), name)) {
				*length = value_length;
				return value;
			}
		} else if (token != token_nop) {
			return nullptr;
		}
	}
	return nullptr;
}
