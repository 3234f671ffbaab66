/*
 * Builds flattened device trees for tests in two ways: Tree writes a Node hierarchy through
 * libfdt's sequential-write calls in the order create, reservation entries, end of the reserve
 * map, nodes depth first, finish, while Blob holds raw bytes whose header words a test can read,
 * rewrite or shift. The cells, text and reservation helpers produce the big-endian and
 * zero-terminated values both paths use. A Blob made from a Tree copies only its totalsize bytes.
 * Each Blob step that changes the length ends in pad_to_multiple_of_8, which keeps totalsize equal
 * to the buffer. GuardedTree then places any such bytes so that they end against a page that
 * cannot be read.
 */
#include "tree-builder.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace dt_test {

// Each value becomes four bytes, most significant first, by shifts of 24, 16, 8 and 0:
// cells({0x01020304}) gives 01 02 03 04, and two values give eight bytes.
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
	// Copies strlen + 1 bytes so the terminating zero is part of the value: text("memory") is 7
	// bytes.
	return Bytes(value, value + std::strlen(value) + 1);
}

Bytes reservation(uint64_t address, uint64_t size)
{
	// Each 64-bit value is split into its high and low 32-bit cells: address 0x100000000 becomes
	// the cells 1 and 0, so an entry is always 16 bytes.
	return cells({static_cast<uint32_t>(address >> 32), static_cast<uint32_t>(address),
	              static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size)});
}

Node root(uint32_t address_cells, uint32_t size_cells, std::vector<Node> children)
{
	// The root's name is empty, and its two cell counts are one-cell properties written ahead of
	// the children.
	return {"",
	        {{"#address-cells", cells({address_cells})}, {"#size-cells", cells({size_cells})}},
	        std::move(children)};
}

Node root(std::vector<Node> children)
{
	// Defaults to one address cell and one size cell.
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

namespace {

void check(int result)
{
	// ASSERT_EQ in this void helper returns only from check itself, so a failing libfdt call
	// records its libfdt message and the caller goes on.
	ASSERT_EQ(result, 0) << fdt_strerror(result);
}

void add(void *fdt, const Node &node)
{
	// Depth first: all of a node's properties are written before its first child, and its end is
	// written only after every child has ended, so begins and ends stay paired.
	check(fdt_begin_node(fdt, node.name.c_str()));
	for (const Property &property : node.properties)
		check(fdt_property(fdt, property.name.c_str(), property.value.data(),
		                   static_cast<int>(property.value.size())));
	for (const Node &child : node.children)
		add(fdt, child);
	check(fdt_end_node(fdt));
}

}  // namespace

// The storage is 8192 uint64_t words, 64 KiB with 8-byte alignment; fdt_create is given the size
// in bytes, hence the multiplication by 8.
Tree::Tree(const Node &root, const std::vector<Reservation> &reservations)
	: storage_(64 * 1024 / 8)
{
	void *fdt = storage_.data();
	check(fdt_create(fdt, static_cast<int>(storage_.size() * 8)));
	// Reservation entries can only be added before fdt_finish_reservemap, which appends the end
	// entry; nodes may only follow it.
	for (const Reservation &entry : reservations)
		check(fdt_add_reservemap_entry(fdt, entry.address, entry.size));
	check(fdt_finish_reservemap(fdt));
	add(fdt, root);
	// fdt_finish writes the end token and sets totalsize to the bytes used, not to the 64 KiB
	// buffer.
	check(fdt_finish(fdt));
}

std::vector<uint64_t> tree_without_nodes()
{
	// 512 words are the 4096 bytes handed to fdt_create; finishing the reserve map and the tree
	// with no begin_node between them leaves a structure block with only the end token.
	std::vector<uint64_t> storage(512);
	void *fdt = storage.data();
	EXPECT_EQ(fdt_create(fdt, 4096), 0);
	EXPECT_EQ(fdt_finish_reservemap(fdt), 0);
	EXPECT_EQ(fdt_finish(fdt), 0);
	return storage;
}

// Copies only fdt_totalsize bytes of the tree's storage, then pads them.
Blob::Blob(const Tree &tree)
	: bytes_(static_cast<const uint8_t *>(tree.blob()),
	         static_cast<const uint8_t *>(tree.blob()) + fdt_totalsize(tree.blob()))
{
	pad_to_multiple_of_8();
}

// The header starts as zeros and is filled in last; the reserve map follows it directly, so
// off_mem_rsvmap is always sizeof(fdt_header).
Blob::Blob(const Bytes &structure, const Bytes &strings, const Bytes &reserve_map)
	: bytes_(sizeof(fdt_header))
{
	bytes_.insert(bytes_.end(), reserve_map.begin(), reserve_map.end());
	// The strings block's offset is taken before its bytes are appended, right behind the reserve
	// map.
	const uint32_t strings_offset = static_cast<uint32_t>(bytes_.size());
	bytes_.insert(bytes_.end(), strings.begin(), strings.end());
	// The structure block starts on a word boundary; when its size allows, it ends the tree on
	// an 8-byte boundary, else zeros follow it up to one.
	while (bytes_.size() % 4 != 0)
		bytes_.push_back(0);
	// Example with a 40-byte header and a 16-byte map: 10 bytes of strings end at 66, aligned to
	// 68; a 12-byte structure would end at 80, so it starts at 68, but a 16-byte one would end at
	// 84, so 4 zeros move its start to 72 and its end to 88.
	if (structure.size() % 4 == 0 && (bytes_.size() + structure.size()) % 8 != 0)
		bytes_.resize(bytes_.size() + 4);
	// Taken after the gap, so the header points at the structure itself.
	uint32_t struct_offset = static_cast<uint32_t>(bytes_.size());
	bytes_.insert(bytes_.end(), structure.begin(), structure.end());
	// Header words are written after every block is placed, so all offsets are final;
	// pad_to_multiple_of_8 sets totalsize.
	pad_to_multiple_of_8();
	set_word(offsetof(fdt_header, magic), FDT_MAGIC);
	set_word(offsetof(fdt_header, off_dt_struct), struct_offset);
	set_word(offsetof(fdt_header, off_dt_strings), strings_offset);
	set_word(offsetof(fdt_header, off_mem_rsvmap), sizeof(fdt_header));
	set_word(offsetof(fdt_header, version), 17);
	set_word(offsetof(fdt_header, last_comp_version), 16);
	set_word(offsetof(fdt_header, size_dt_strings), static_cast<uint32_t>(strings.size()));
	set_word(offsetof(fdt_header, size_dt_struct), static_cast<uint32_t>(structure.size()));
}

uint32_t Blob::word(uint32_t offset) const
{
	// Throws instead of reading past the end, so a test that probes beyond a short blob fails with
	// an exception.
	if (offset + 4 > bytes_.size())
		throw std::out_of_range("word past the blob");
	// fdt32_ld turns the stored big-endian word into a host-order value.
	return fdt32_ld(reinterpret_cast<const fdt32_t *>(bytes_.data() + offset));
}

void Blob::set_word(uint32_t offset, uint32_t value)
{
	if (offset + 4 > bytes_.size())
		throw std::out_of_range("word past the blob");
	// Reuses cells for the big-endian encoding.
	Bytes be = cells({value});
	std::copy(be.begin(), be.end(), bytes_.begin() + offset);
}

// Example: inserting 8 bytes at a struct offset of 0x48 moves off_dt_struct to 0x50 and any block
// behind it, while a map at 0x28 stays; an offset equal to the insertion point also moves, so
// inserting at a block's start pushes that block back.
void Blob::insert(uint32_t offset, uint32_t count)
{
	bytes_.insert(bytes_.begin() + offset, count, 0);
	for (size_t field : {offsetof(fdt_header, off_mem_rsvmap), offsetof(fdt_header, off_dt_struct),
	                     offsetof(fdt_header, off_dt_strings)}) {
		uint32_t at = word(static_cast<uint32_t>(field));
		if (at >= offset)
			set_word(static_cast<uint32_t>(field), at + count);
	}
	pad_to_multiple_of_8();
}

// A property is laid out as tag, length word, name offset, value, so the length word lies 8 bytes
// in front of the pointer fdt_getprop returns.
uint32_t Blob::property_length_offset(const char *path, const char *name) const
{
	int node = fdt_path_offset(bytes_.data(), path);
	EXPECT_GE(node, 0) << path;
	auto *value = static_cast<const uint8_t *>(fdt_getprop(bytes_.data(), node, name, nullptr));
	EXPECT_NE(value, nullptr) << name;
	// The length word and the name offset lie in front of the value.
	return static_cast<uint32_t>(value - bytes_.data()) - 8;
}

// Entries are 16 bytes, the size at +8 and +12; the walk stops at the first entry whose size is
// zero, whatever its address, and word throws if the map runs off the blob.
uint32_t Blob::reservation_end_offset() const
{
	uint32_t offset = word(offsetof(fdt_header, off_mem_rsvmap));
	while (word(offset + 8) != 0 || word(offset + 12) != 0)
		offset += 16;
	return offset;
}

void Blob::move_reserve_map_to_the_end(const Bytes &reserve_map)
{
	// The new map starts at the current end, which is already a multiple of 8.
	set_word(offsetof(fdt_header, off_mem_rsvmap), static_cast<uint32_t>(bytes_.size()));
	bytes_.insert(bytes_.end(), reserve_map.begin(), reserve_map.end());
	pad_to_multiple_of_8();
}

void Blob::pad_to_multiple_of_8()
{
	// Rounds up: 81 becomes 88, 88 stays 88.
	bytes_.resize((bytes_.size() + 7) & ~size_t{7});
	set_word(offsetof(fdt_header, totalsize), static_cast<uint32_t>(bytes_.size()));
}

Bytes begin_node(const char *name)
{
	// Tag, name and zero, padded to 4 bytes: begin_node("") is 5 bytes grown to 8,
	// begin_node("chosen") is 11 grown to 12.
	Bytes bytes = cells({FDT_BEGIN_NODE}) + text(name);
	bytes.resize((bytes.size() + 3) & ~size_t{3});
	return bytes;
}

Bytes operator+(Bytes a, const Bytes &b)
{
	// The left operand is taken by value, so the caller's vector is left untouched.
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// room is size plus misalignment rounded up to 8, and the mapping is the pages room needs plus one
// guard page. Example with 4096-byte pages, 100 bytes and misalignment 3: room 104, size_ 8192,
// start 101 bytes before the guard page, so the bytes end one byte short of it.
GuardedTree::GuardedTree(const Bytes &bytes, uint32_t misalignment)
	: page_(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
{
	size_t room = (bytes.size() + misalignment + 7) & ~size_t{7};
	size_ = ((room + page_ - 1) / page_ + 1) * page_;
	void *mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
	                    -1, 0);
	if (mapped == MAP_FAILED)
		throw std::runtime_error("no pages for a guarded tree");
	base_ = static_cast<uint8_t *>(mapped);
	uint8_t *guard = base_ + size_ - page_;
	mprotect(guard, page_, PROT_NONE);
	// The guard is page-aligned and room is a multiple of 8, so start_ lies misalignment bytes
	// past an 8-byte boundary.
	start_ = guard - room + misalignment;
	std::copy(bytes.begin(), bytes.end(), start_);
}

GuardedTree::~GuardedTree()
{
	// Unmaps from base_, so the guard page goes with the rest.
	munmap(base_, size_);
}

}  // namespace dt_test
