/*
 * Builds flattened device trees for tests with libfdt and reads them back as raw bytes, strings,
 * or sorted lists of node paths and property names. make_tree returns a tree trimmed to its packed
 * size, and the readers accept any tree pointer. be32_bytes and be64_bytes produce big-endian
 * cells to compare against property values.
 */
#include "tree-helpers.h"

#include <libfdt.h>

#include <algorithm>
#include <stdexcept>

namespace efi_test {

std::vector<uint8_t> make_tree(const std::function<void(void *tree)> &build, size_t size)
{
	std::vector<uint8_t> tree(size);
	// A size too small to hold even an empty tree throws rather than returning a broken buffer.
	if (fdt_create_empty_tree(tree.data(), size) != 0)
		throw std::runtime_error("fdt_create_empty_tree");
	if (build)
		build(tree.data());
	fdt_pack(tree.data());
	// After fdt_pack the header's totalsize counts only the used bytes, so this drops the free
	// tail of the 0x1000-byte default buffer.
	tree.resize(fdt_totalsize(tree.data()));
	return tree;
}

std::optional<std::vector<uint8_t>> tree_property(const void *tree, const char *path,
						  const char *name)
{
	const int node = fdt_path_offset(tree, path);
	// libfdt reports a missing path as a negative offset.
	if (node < 0)
		return std::nullopt;
	int length = 0;
	const auto *value = static_cast<const uint8_t *>(fdt_getprop(tree, node, name, &length));
	if (!value)
		return std::nullopt;
	return std::vector<uint8_t>(value, value + length);
}

std::optional<std::string> tree_string(const void *tree, const char *path, const char *name)
{
	auto value = tree_property(tree, path, name);
	// A string property must end in its NUL; an empty value, or one without the NUL, gives none,
	// and the NUL is not copied into the result.
	if (!value || value->empty() || value->back() != 0)
		return std::nullopt;
	return std::string(value->begin(), value->end() - 1);
}

std::vector<std::string> tree_property_names(const void *tree, const char *path)
{
	std::vector<std::string> names;
	const int node = fdt_path_offset(tree, path);
	int property;
	fdt_for_each_property_offset(property, tree, node) {
		const char *name = nullptr;
		fdt_getprop_by_offset(tree, property, &name, nullptr);
		names.push_back(name);
	}
	// Sorting makes comparisons independent of the order in which libfdt stores properties.
	std::sort(names.begin(), names.end());
	return names;
}

std::vector<std::string> tree_nodes(const void *tree)
{
	std::vector<std::string> paths;
	// Offset 0 is the root node; fdt_next_node returns a negative value after the last node, which
	// ends the loop.
	for (int node = 0; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
		char path[256];
		fdt_get_path(tree, node, path, sizeof path);
		paths.push_back(path);
	}
	std::sort(paths.begin(), paths.end());
	return paths;
}

std::vector<uint8_t> be32_bytes(uint32_t value)
{
	// Most significant byte first: 0x12345678 becomes 12 34 56 78.
	return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

std::vector<uint8_t> be64_bytes(uint64_t value)
{
	// The high 32 bits come first, then the low 32 bits.
	std::vector<uint8_t> bytes = be32_bytes(uint32_t(value >> 32));
	std::vector<uint8_t> low = be32_bytes(uint32_t(value));
	bytes.insert(bytes.end(), low.begin(), low.end());
	return bytes;
}

} // namespace efi_test
