// The firmware's memory map and whole-page allocations.
#include "memory-map.h"

#include <string.h>

#include "firmware.h"

namespace efi_stub {

namespace {

constexpr uint32_t MAP_HEADER_SIZE = offsetof(boot_memory_map, descriptors);

// The sizes and version of a read map that the stub can walk: whole descriptors of the known
// layout, inside the descriptor area.
bool map_is_readable(const boot_memory_map *map)
{
	return map->memory_map_size <= map->buffer_size &&
	       map->descriptor_size >= sizeof(EFI_MEMORY_DESCRIPTOR) &&
	       map->descriptor_version == EFI_MEMORY_DESCRIPTOR_VERSION;
}

} // namespace

EFI_STATUS probe_memory_map(UINTN *map_size, UINTN *descriptor_size, UINT32 *descriptor_version)
{
	*map_size = 0;
	*descriptor_size = 0;
	*descriptor_version = 0;
	UINTN key = 0;
	if (boot_services()->GetMemoryMap(map_size, nullptr, &key, descriptor_size,
					  descriptor_version) != EFI_BUFFER_TOO_SMALL)
		return EFI_LOAD_ERROR;
	return EFI_SUCCESS;
}

EFI_STATUS read_memory_map(boot_memory_map *map)
{
	map->memory_map_size = map->buffer_size;
	// No map has a stride or version of 0: a read that reports success but writes nothing
	// (or leaves an earlier read's values) is not readable.
	map->descriptor_size = 0;
	map->descriptor_version = 0;
	EFI_STATUS status = boot_services()->GetMemoryMap(
		&map->memory_map_size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map->descriptors),
		&map->map_key, &map->descriptor_size, &map->descriptor_version);
	if (status == EFI_SUCCESS && !map_is_readable(map))
		status = EFI_LOAD_ERROR;
	if (status != EFI_SUCCESS)
		map->memory_map_size = 0; // nothing in it to walk
	return status;
}

EFI_MEMORY_DESCRIPTOR read_memory_descriptor(const uint8_t *at)
{
	EFI_MEMORY_DESCRIPTOR descriptor;
	memcpy(&descriptor, at, sizeof descriptor);
	return descriptor;
}

EFI_MEMORY_DESCRIPTOR memory_map_descriptor(const boot_memory_map *map, uint32_t index)
{
	return read_memory_descriptor(map->descriptors + index * map->descriptor_size);
}

EFI_STATUS fetch_memory_map(boot_memory_map **out, bool install)
{
	const EFI_MEMORY_TYPE pool_type = install ? EfiACPIReclaimMemory : EfiLoaderData;

	UINTN probed_size, descriptor_size;
	UINT32 version;
	EFI_STATUS status = probe_memory_map(&probed_size, &descriptor_size, &version);
	if (status != EFI_SUCCESS)
		return status;
	// The record with its spare descriptors must be a size the stub can ask for.
	const uint64_t capacity =
		uint64_t(probed_size) + uint64_t(MEMORY_MAP_SLACK_SLOTS) * descriptor_size;
	if (MAP_HEADER_SIZE + capacity > UINT32_MAX)
		return EFI_LOAD_ERROR;

	pool_block block;
	status = block.allocate(MAP_HEADER_SIZE + uint32_t(capacity), pool_type);
	if (status != EFI_SUCCESS)
		return status;
	auto *map = block.as<boot_memory_map>();
	if (install) {
		status = install_config_table(KOVRA_EFI_MEMORY_MAP_TABLE_GUID, map);
		if (status != EFI_SUCCESS)
			return status;
	}
	map->buffer_size = uint32_t(capacity);
	status = read_memory_map(map);
	if (status != EFI_SUCCESS) {
		if (install)
			remove_config_table_and_free(KOVRA_EFI_MEMORY_MAP_TABLE_GUID, block.release());
		return status;
	}
	*out = static_cast<boot_memory_map *>(block.release());
	return EFI_SUCCESS;
}

EFI_STATUS allocate_pages_below(uint32_t size, uint32_t *out, uint32_t max_addr)
{
	// No whole page lies at or below a limit under 0xfff; the ceiling below would wrap to the
	// top of the address space.
	if (max_addr < EFI_PAGE_SIZE - 1)
		return EFI_NOT_FOUND;
	// The last byte of the last whole page at or below max_addr; all ones stays all ones.
	const uint32_t ceiling = ((max_addr + 1) & ~(EFI_PAGE_SIZE - 1)) - 1;
	page_block block;
	EFI_STATUS status = block.allocate(AllocateMaxAddress, size, ceiling);
	if (status == EFI_SUCCESS)
		*out = block.release();
	return status;
}

void free_page_block(uint32_t size, uint32_t address)
{
	if (size == 0)
		return;
	boot_services()->FreePages(address, pages_for(size));
}

EFI_STATUS alloc_first_fit_pages_above(uint32_t size, uint32_t align, uint32_t *out,
				       uint32_t min_addr)
{
	boot_memory_map *map;
	EFI_STATUS status = fetch_memory_map(&map, false);
	if (status != EFI_SUCCESS)
		return status;

	const uint64_t pages = pages_for(size);
	const uint64_t block_bytes = pages * EFI_PAGE_SIZE;
	if (align < EFI_PAGE_SIZE)
		align = EFI_PAGE_SIZE;

	status = EFI_NOT_FOUND;
	const uint32_t entries = memory_map_entries(map);
	for (uint32_t i = 0; i < entries; ++i) {
		const EFI_MEMORY_DESCRIPTOR d = memory_map_descriptor(map, i);
		if (d.Type != EfiConventionalMemory || (d.Attribute & EFI_MEMORY_HOT_PLUGGABLE) ||
		    d.NumberOfPages < pages)
			continue;
		// Only a block wholly below 4 GiB has a 32-bit address: a range from 4 GiB up is
		// passed over, one that crosses 4 GiB is used below it.
		if (d.PhysicalStart >= ADDRESS_SPACE_END)
			continue;
		uint64_t start = d.PhysicalStart > min_addr ? d.PhysicalStart : min_addr;
		start = align_up(start, align);
		if (start + block_bytes > ADDRESS_SPACE_END)
			continue;
		// The block must end at or before the range's end (in pages: no overflow however
		// large the range claims to be).
		if ((start - d.PhysicalStart + block_bytes + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE >
		    d.NumberOfPages)
			continue;
		page_block block;
		if (block.allocate(AllocateAddress, size, uint32_t(start)) != EFI_SUCCESS)
			continue;
		if (block.address() != start)
			continue; // the firmware put it elsewhere: given back
		*out = block.release();
		status = EFI_SUCCESS;
		break;
	}
	boot_services()->FreePool(map);
	return status;
}

} // namespace efi_stub
