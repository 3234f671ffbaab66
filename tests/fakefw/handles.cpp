// Handles, protocols and device paths of the fake firmware, and its configuration tables.
#include "fakefw.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "uefi/device-path.h"

namespace fakefw {

namespace {

// The nodes of a device path without its end node, each as its bytes; none when the path is
// malformed (a node shorter than its header) or longer than limit bytes.
std::optional<std::vector<std::vector<uint8_t>>> path_nodes(const uint8_t *path,
							       size_t limit = 4096)
{
	// Each pass reads one node header at off, and the loop needs 4 bytes left for it, so with the
	// default limit a path that has no end node within 4096 bytes falls through to nullopt.
	std::vector<std::vector<uint8_t>> nodes;
	for (size_t off = 0; off + 4 <= limit;) {
		const auto *node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path + off);
		const UINT16 length = device_path_node_length(*node);
		// A length below 4 would never advance off; a zero length would loop forever. A node
		// running past limit is also rejected. Example: with limit 10, a node at off 8 with length
		// 4 ends at 12, which is past 10, so the result is nullopt.
		if (length < 4 || off + length > limit)
			return std::nullopt;
		// Only the end-entire node stops the walk; an end-instance node is kept as an ordinary
		// node, so a multi-instance path is compared in full.
		if (node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE)
			return nodes;
		// The end node itself is never stored, so paths are compared only by their real nodes.
		nodes.emplace_back(path + off, path + off + length);
		off += length;
	}
	return std::nullopt;
}

} // namespace

// ---- Handles and protocols ---------------------------------------------------------------------

EFI_HANDLE FakeFirmware::create_handle()
{
	// Each Handle is owned through unique_ptr, so its address stays fixed while handles_ grows;
	// that address is the EFI_HANDLE given out and later matched by known_handle.
	handles_.push_back(std::make_unique<Handle>());
	return handles_.back().get();
}

bool FakeFirmware::known_handle(EFI_HANDLE handle) const
{
	// This is a linear search by address. The functions here cast an EFI_HANDLE back to Handle
	// only after this check passes.
	return std::any_of(handles_.begin(), handles_.end(),
			   [&](const std::unique_ptr<Handle> &h) { return h.get() == handle; });
}

void *FakeFirmware::protocol_on(EFI_HANDLE handle, const EFI_GUID &guid) const
{
	if (!known_handle(handle))
		return nullptr;
	// The first matching GUID is returned; both install paths in this file refuse a GUID already
	// on the handle, so at most one matches.
	for (const auto &[g, interface] : static_cast<Handle *>(handle)->protocols)
		if (g == guid)
			return interface;
	return nullptr;
}

void FakeFirmware::install_protocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface)
{
	// This helper throws on an unknown handle or a duplicate GUID, where
	// install_protocol_interface returns a status instead.
	if (!known_handle(handle) || protocol_on(handle, guid))
		throw std::invalid_argument("protocol " + guid_text(guid) + " cannot be installed");
	static_cast<Handle *>(handle)->protocols.emplace_back(guid, interface);
}

void FakeFirmware::add_device_path(EFI_HANDLE handle, std::vector<uint8_t> path)
{
	// The bytes live in device_paths_, so the interface pointer given to install_protocol is the
	// data() of the stored vector and stays with the map entry.
	device_paths_[handle] = std::move(path);
	install_protocol(handle, EFI_DEVICE_PATH_PROTOCOL_GUID, device_paths_[handle].data());
}

// The handles a search finds, as LocateHandle and LocateHandleBuffer search.
EFI_STATUS FakeFirmware::find_handles(EFI_LOCATE_SEARCH_TYPE search_type,
				      const EFI_GUID *protocol, std::vector<EFI_HANDLE> &found) const
{
	// AllHandles never reads protocol, but every other search type dereferences *protocol in the
	// loop below, so a null one must be refused first.
	if (search_type == ByProtocol && !protocol)
		return EFI_INVALID_PARAMETER;
	// Searches by registration key are not modelled and return EFI_UNSUPPORTED.
	if (search_type == ByRegisterNotify)
		return EFI_UNSUPPORTED;
	for (const auto &h : handles_)
		if (search_type == AllHandles || protocol_on(h.get(), *protocol))
			found.push_back(h.get());
	// Handles come back in creation order; an empty result is EFI_NOT_FOUND, which both callers
	// return unchanged.
	return found.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::install_protocol_interface(EFI_HANDLE *handle, const EFI_GUID *protocol,
						    EFI_INTERFACE_TYPE interface_type,
						    void *interface)
{
	if (!handle || !protocol || interface_type != EFI_NATIVE_INTERFACE)
		return EFI_INVALID_PARAMETER;
	// A null *handle asks for a new handle, which is written back to the caller; a non-null one
	// must already be known.
	if (!*handle)
		*handle = create_handle();
	else if (!known_handle(*handle))
		return EFI_INVALID_PARAMETER;
	// This can only fail for an existing handle, because a handle created just above has no
	// protocols yet.
	if (protocol_on(*handle, *protocol))
		return EFI_INVALID_PARAMETER;
	static_cast<Handle *>(*handle)->protocols.emplace_back(*protocol, interface);
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::handle_protocol(EFI_HANDLE handle, const EFI_GUID *protocol,
					 void **interface)
{
	// An unknown handle gives EFI_INVALID_PARAMETER, while a known handle without the protocol
	// gives EFI_UNSUPPORTED; *interface is left untouched on either failure.
	if (!protocol || !interface || !known_handle(handle))
		return EFI_INVALID_PARAMETER;
	void *found = protocol_on(handle, *protocol);
	if (!found)
		return EFI_UNSUPPORTED;
	*interface = found;
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::open_protocol(EFI_HANDLE handle, const EFI_GUID *protocol,
				       void **interface, EFI_HANDLE, EFI_HANDLE, UINT32)
{
	// The agent, controller and attributes are ignored: opening is the same lookup as
	// HandleProtocol, and no open is recorded here.
	return handle_protocol(handle, protocol, interface);
}

EFI_STATUS FakeFirmware::locate_handle(EFI_LOCATE_SEARCH_TYPE search_type,
				       const EFI_GUID *protocol, void *, UINTN *buffer_size,
				       EFI_HANDLE *buffer)
{
	std::vector<EFI_HANDLE> found;
	EFI_STATUS status = buffer_size ? find_handles(search_type, protocol, found)
					: EFI_INVALID_PARAMETER;
	if (status != EFI_SUCCESS)
		return status;
	const UINTN needed = found.size() * sizeof(EFI_HANDLE);
	// The size check comes before the buffer check, so a caller may pass a null buffer with
	// *buffer_size 0 to learn the size. Example: 3 handles on a 64-bit host give
	// EFI_BUFFER_TOO_SMALL with 24.
	if (*buffer_size < needed) {
		*buffer_size = needed;
		return EFI_BUFFER_TOO_SMALL;
	}
	if (!buffer)
		return EFI_INVALID_PARAMETER;
	std::copy(found.begin(), found.end(), buffer);
	*buffer_size = needed;
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::locate_handle_buffer(EFI_LOCATE_SEARCH_TYPE search_type,
					      const EFI_GUID *protocol, void *,
					      UINTN *handle_count, EFI_HANDLE **buffer)
{
	std::vector<EFI_HANDLE> found;
	EFI_STATUS status = handle_count && buffer ? find_handles(search_type, protocol, found)
						  : EFI_INVALID_PARAMETER;
	if (status != EFI_SUCCESS)
		return status;
	void *block = nullptr;
	// The array is a pool block of EfiBootServicesData taken from the fake memory map, so the
	// caller releases it with FreePool.
	status = allocate_pool(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE),
					  &block);
	if (status != EFI_SUCCESS)
		return status;
	std::copy(found.begin(), found.end(), static_cast<EFI_HANDLE *>(block));
	*handle_count = found.size();
	*buffer = static_cast<EFI_HANDLE *>(block);
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::locate_protocol(const EFI_GUID *protocol, void *, void **interface)
{
	if (!protocol || !interface)
		return EFI_INVALID_PARAMETER;
	*interface = nullptr;
	for (const auto &h : handles_) {
		// The first handle in creation order that carries the protocol wins; the registration
		// argument is ignored.
		if (void *found = protocol_on(h.get(), *protocol)) {
			*interface = found;
			return EFI_SUCCESS;
		}
	}
	return EFI_NOT_FOUND;
}

// The handle with the protocol whose device path matches the most leading nodes of *path; *path
// then points to the rest (the remaining path, its end node when all of it matched).
EFI_STATUS FakeFirmware::locate_device_path(const EFI_GUID *protocol,
					    EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device)
{
	if (!protocol || !path || !*path || !device)
		return EFI_INVALID_PARAMETER;
	auto *bytes = reinterpret_cast<const uint8_t *>(*path);
	// The caller's path must reach an end node within the default 4096-byte limit, or the call is
	// an invalid parameter.
	const auto wanted = path_nodes(bytes);
	if (!wanted)
		return EFI_INVALID_PARAMETER;
	EFI_HANDLE best = nullptr;
	size_t best_nodes = 0, best_bytes = 0;
	for (const auto &[handle, own] : device_paths_) {
		if (!protocol_on(handle, *protocol))
			continue;
		const auto nodes = path_nodes(own.data(), own.size());
		// A handle path with more nodes cannot be a prefix of the wanted path. One with no more
		// nodes than the current best cannot improve on it, so on a tie the handle met first in
		// device_paths_ order is kept.
		if (!nodes || nodes->size() > wanted->size() || (best && nodes->size() <= best_nodes))
			continue;
		// Nodes are compared byte for byte, so the handle's nodes must equal the first nodes of
		// the wanted path exactly.
		if (!std::equal(nodes->begin(), nodes->end(), wanted->begin()))
			continue;
		best = handle;
		best_nodes = nodes->size();
		// For a handle path that ends with its 4-byte end node, its size minus 4 is how far the
		// matched nodes reach into the caller's bytes. Example: one 12-byte node plus the end node
		// makes 16 bytes, so *path moves 12 bytes forward.
		best_bytes = own.size() - 4;
	}
	if (!best)
		return EFI_NOT_FOUND;
	*device = best;
	*path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(bytes) + best_bytes);
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::disconnect_controller(EFI_HANDLE controller, EFI_HANDLE, EFI_HANDLE)
{
	if (!known_handle(controller))
		return EFI_INVALID_PARAMETER;
	// Each call is appended in call order, repeats included; the driver and child handles are
	// ignored.
	disconnected_.push_back(controller);
	return EFI_SUCCESS;
}

// ---- Configuration tables --------------------------------------------------------------------
// The array the system table points to lives in runtime data memory (when the map has it), as
// the firmware's does, so that SetVirtualAddressMap can convert its address.

void FakeFirmware::update_config_table_pointer()
{
	// The count is set in both branches. The whole list is copied on each change, so replacements
	// and removals show up in place.
	system_table_.NumberOfTableEntries = config_tables_.size();
	if (config_table_array_) {
		// install_configuration_table checks capacity before adding, but add_config_table does
		// not, so adding too many tables through it throws here.
		if (config_tables_.size() > config_table_capacity_)
			throw std::length_error("too many configuration tables");
		std::copy(config_tables_.begin(), config_tables_.end(), config_table_array_);
		system_table_.ConfigurationTable = config_table_array_;
	} else {
		// Without a runtime-data region the system table points into the vector itself, so this
		// must run after every change that may reallocate or reorder it.
		system_table_.ConfigurationTable = config_tables_.empty() ? nullptr : config_tables_.data();
	}
}

void FakeFirmware::add_config_table(const EFI_GUID &guid, void *table)
{
	// No check is made for an existing GUID; config_table and install_configuration_table then see
	// only the first entry with that GUID.
	config_tables_.push_back({guid, table});
	update_config_table_pointer();
}

void *FakeFirmware::config_table(const EFI_GUID &guid) const
{
	for (const EFI_CONFIGURATION_TABLE &t : config_tables_)
		if (t.VendorGuid == guid)
			return t.VendorTable;
	return nullptr;
}

EFI_STATUS FakeFirmware::install_configuration_table(const EFI_GUID *guid, void *table)
{
	if (!guid)
		return EFI_INVALID_PARAMETER;
	auto it = std::find_if(config_tables_.begin(), config_tables_.end(),
			       [&](const EFI_CONFIGURATION_TABLE &t) { return t.VendorGuid == *guid; });
	// A new GUID with a table is added and a known GUID with a table is replaced. A known GUID
	// with a null table is removed, and a new GUID with a null table gives EFI_NOT_FOUND.
	if (it == config_tables_.end()) {
		if (!table)
			return EFI_NOT_FOUND;
		// Full capacity is reported here before the push, so update_config_table_pointer cannot
		// throw on this path.
		if (config_table_array_ && config_tables_.size() == config_table_capacity_)
			return EFI_OUT_OF_RESOURCES;
		config_tables_.push_back({*guid, table});
	} else if (table) {
		it->VendorTable = table;
	} else {
		// Erasing shifts later tables down one slot. The following copy rewrites the array, and
		// the old last slot keeps its bytes but falls outside NumberOfTableEntries.
		config_tables_.erase(it);
	}
	update_config_table_pointer();
	return EFI_SUCCESS;
}

} // namespace fakefw
