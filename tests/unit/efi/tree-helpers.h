// Device trees for the stub's tests: built with libfdt (host build), and read back.
#ifndef KOVRA_EFI_TREE_HELPERS_H
#define KOVRA_EFI_TREE_HELPERS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace efi_test {

// A tree of size bytes: an empty one that build may add to with libfdt, then packed.
std::vector<uint8_t> make_tree(const std::function<void(void *tree)> &build = {},
			       size_t size = 0x1000);

// The value of the property at path, or none when the node or property is missing.
std::optional<std::vector<uint8_t>> tree_property(const void *tree, const char *path,
						  const char *name);
std::optional<std::string> tree_string(const void *tree, const char *path, const char *name);
// Names of the properties of the node at path, sorted (libfdt puts a new one first).
std::vector<std::string> tree_property_names(const void *tree, const char *path);
// Paths of every node, sorted.
std::vector<std::string> tree_nodes(const void *tree);

std::vector<uint8_t> be32_bytes(uint32_t value);
std::vector<uint8_t> be64_bytes(uint64_t value);

} // namespace efi_test

#endif
