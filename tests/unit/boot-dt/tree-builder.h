// Device trees for the host tests of the start of usable RAM and of the untrusted-tree check:
// sound trees built with libfdt's sequential-write calls, raw blobs that a test can break byte
// by byte, and a place for a tree where reading past its end faults.
#ifndef KOVRA_TREE_BUILDER_H
#define KOVRA_TREE_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

extern "C" {
#include <libfdt.h>
}

namespace dt_test {

constexpr uint32_t MiB = 0x100000;
constexpr uint32_t GiB = 0x40000000;

using Bytes = std::vector<uint8_t>;

// Big-endian 32-bit cells.
Bytes cells(std::initializer_list<uint32_t> values);
// A string with its terminating zero.
Bytes text(const char *value);

struct Property {
	std::string name;
	Bytes value;
};

struct Node {
	std::string name;
	std::vector<Property> properties;
	std::vector<Node> children;
};

// A root with the given cell counts and children (1 and 1 by default).
Node root(uint32_t address_cells, uint32_t size_cells, std::vector<Node> children);
Node root(std::vector<Node> children);
// A node with device_type "memory" and this "reg".
Node memory(const char *name, Bytes reg);
// /chosen with this "kovra,usable-memory-range".
Node chosen_range(Bytes range);

// One entry of the memory-reservation list.
struct Reservation {
	uint64_t address;
	uint64_t size;
};

// The 16 bytes of an entry of the memory-reservation list.
Bytes reservation(uint64_t address, uint64_t size);

// A flattened tree, 8-byte aligned as libfdt wants it: header, memory-reservation list (these
// entries and the end entry), structure block, strings block.
class Tree {
public:
	explicit Tree(const Node &root, const std::vector<Reservation> &reservations = {});

	const void *blob() const { return storage_.data(); }
	uint8_t *bytes() { return reinterpret_cast<uint8_t *>(storage_.data()); }

private:
	std::vector<uint64_t> storage_;
};

// A finished tree without a single node, not even the root.
std::vector<uint64_t> tree_without_nodes();

// The bytes of a tree, to be broken on purpose: header fields and words by byte offset from
// the tree's start.
class Blob {
public:
	// The totalsize bytes of a built tree, grown with zeros to a multiple of 8 (so that a
	// GuardedTree can end it at the guard page).
	explicit Blob(const Tree &tree);
	// A version 17 tree of these blocks, laid out as header, reserve map (by default the end
	// entry alone; a multiple of 8 bytes), strings block, structure block: a structure block
	// whose size is a multiple of 4 ends the tree.
	Blob(const Bytes &structure, const Bytes &strings, const Bytes &reserve_map = Bytes(16));

	uint32_t word(uint32_t offset) const;
	void set_word(uint32_t offset, uint32_t value);
	// Inserts count zero bytes at offset; the header's block offsets behind it and totalsize
	// follow.
	void insert(uint32_t offset, uint32_t count);
	// The offset of the length word of a property of the node at path.
	uint32_t property_length_offset(const char *path, const char *name) const;
	// The offset of the reserve map's end entry: its first entry of size 0, as libfdt counts.
	uint32_t reservation_end_offset() const;
	// Puts a reserve map of these bytes behind everything else, so that it ends the tree; the
	// old one stays where it was, unused.
	void move_reserve_map_to_the_end(const Bytes &reserve_map);

	uint32_t struct_offset() const { return word(offsetof(fdt_header, off_dt_struct)); }
	const Bytes &bytes() const { return bytes_; }

private:
	void pad_to_multiple_of_8();

	Bytes bytes_;
};

// Structure-block pieces for a raw Blob.
Bytes begin_node(const char *name);
Bytes operator+(Bytes a, const Bytes &b);

// Bytes placed so that they end at a page that cannot be read: a read past their end faults
// even in a build without AddressSanitizer. The start is misalignment bytes past an 8-byte
// boundary; with misalignment 0 and a size that is a multiple of 8 the end is the page's start.
class GuardedTree {
public:
	explicit GuardedTree(const Bytes &bytes, uint32_t misalignment = 0);
	~GuardedTree();
	GuardedTree(const GuardedTree &) = delete;
	GuardedTree &operator=(const GuardedTree &) = delete;

	const void *get() const { return start_; }

private:
	size_t page_;
	size_t size_;
	uint8_t *base_;
	uint8_t *start_;
};

}  // namespace dt_test

#endif
