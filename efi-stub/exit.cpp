// Leaving boot services and handing over to the decompressor.
#include "exit.h"

#include <string.h>

#include <libfdt.h>

#include "cpu-state.h"
#include "firmware.h"
#include "kovra/efi-entry.h"
#include "pci.h"
#include "stub-data.h"

namespace efi_stub {

namespace {

constexpr uint64_t ALL_ONES = ~uint64_t(0);

// Written through a copy, as descriptors are read: the firmware's stride need not keep their
// 64-bit fields aligned.
void write_virtual_start(uint8_t *at, uint64_t virtual_start)
{
	memcpy(at + offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart), &virtual_start,
	       sizeof virtual_start);
}

bool is_runtime(const EFI_MEMORY_DESCRIPTOR &d) { return (d.Attribute & EFI_MEMORY_RUNTIME) != 0; }

// Every runtime descriptor of the final map gets the virtual address all ones: the runtime
// services have no virtual map.
void mark_runtime_regions_unmapped(boot_memory_map *map)
{
	const uint32_t entries = memory_map_entries(map);
	for (uint32_t i = 0; i < entries; ++i)
		if (is_runtime(memory_map_descriptor(map, i)))
			write_virtual_start(map->descriptors + i * map->descriptor_size, ALL_ONES);
}

} // namespace

EFI_STATUS alloc_runtime_map_buffer(runtime_map_buffer *out)
{
	UINTN size, descriptor_size;
	UINT32 descriptor_version;
	EFI_STATUS status = probe_memory_map(&size, &descriptor_size, &descriptor_version);
	if (status != EFI_SUCCESS)
		return status;
	pool_block buffer;
	status = buffer.allocate(size);
	if (status != EFI_SUCCESS)
		return status;
	*out = {static_cast<uint8_t *>(buffer.release()), size, descriptor_size, descriptor_version};
	return EFI_SUCCESS;
}

bool assign_runtime_virtual_addresses(uint8_t *descriptors, uint32_t map_size,
				      uint32_t descriptor_size, uint8_t *runtime_out,
				      uint32_t runtime_room, int32_t *count_out)
{
	*count_out = 0;
	uint64_t base = RUNTIME_VIRTUAL_BASE;
	uint32_t used = 0;
	bool complete = true;
	// A zero stride yields no entries instead of a division by zero.
	const uint32_t entries = descriptor_size ? map_size / descriptor_size : 0;
	for (uint32_t i = 0; i < entries; ++i) {
		uint8_t *at = descriptors + i * descriptor_size;
		const EFI_MEMORY_DESCRIPTOR d = read_memory_descriptor(at);
		if (!is_runtime(d))
			continue;
		// With the virtual map disabled, each runtime region is identity-mapped: its virtual
		// address is its physical one.
		write_virtual_start(at, d.PhysicalStart);
		if (opt_novamap)
			continue;

		// The region keeps its offset within its 64 KiB granule. Example: PhysicalStart 0x80031000
		// with 3 pages gives granule_start 0x80030000 and size 0x4000. It is no section, so base
		// 0x20000000 stays and VirtualStart becomes 0x20001000. The next region then starts at or
		// after 0x20010000.
		const uint64_t granule_start = d.PhysicalStart & ~(RUNTIME_GRANULE - 1);
		const uint64_t size = d.NumberOfPages * EFI_PAGE_SIZE + (d.PhysicalStart - granule_start);
		const bool section = d.PhysicalStart % RUNTIME_SECTION == 0 && size >= RUNTIME_SECTION;
		base = align_up(base, section ? RUNTIME_SECTION : RUNTIME_GRANULE);
		write_virtual_start(at, base + (d.PhysicalStart - granule_start));
		base += size;

		// The test is written as room minus used so it cannot wrap, since used never exceeds
		// runtime_room. A descriptor that does not fit still keeps its virtual address in the
		// final map; only the copy is skipped, and a false return makes the hand-off skip
		// SetVirtualAddressMap.
		if (runtime_room - used < descriptor_size) {
			complete = false;
			continue;
		}
		memcpy(runtime_out + used, at, descriptor_size);
		used += descriptor_size;
		++*count_out;
	}
	return complete;
}

EFI_STATUS exit_boot_callback(boot_memory_map *map, void *context)
{
	auto *ctx = static_cast<exit_boot_context *>(context);
	ctx->memory_map = map;
	const bool copied = assign_runtime_virtual_addresses(
		map->descriptors, map->memory_map_size, map->descriptor_size,
		ctx->runtime.descriptors, ctx->runtime.size, &ctx->runtime_descriptor_count);
	// The runtime copies go to SetVirtualAddressMap with the stride the buffer was sized with.
	ctx->runtime_map_complete = copied && map->descriptor_size == ctx->runtime.descriptor_size;

	void *fdt = ctx->new_fdt;
	const int node = fdt_path_offset(fdt, "/chosen");
	if (node < 0)
		return EFI_LOAD_ERROR;
	// These calls only succeed on properties of the same length, which write_chosen created as
	// placeholders. The tree's size and layout therefore never change after it was packed.
	if (fdt_setprop_inplace_u64(fdt, node, "kovra,uefi-mmap-start",
				    address_of(map->descriptors)) ||
	    fdt_setprop_inplace_u32(fdt, node, "kovra,uefi-mmap-size", map->memory_map_size) ||
	    fdt_setprop_inplace_u32(fdt, node, "kovra,uefi-mmap-desc-size",
				    map->descriptor_size) ||
	    fdt_setprop_inplace_u32(fdt, node, "kovra,uefi-mmap-desc-ver",
				    map->descriptor_version))
		return EFI_LOAD_ERROR;
	// Set only when the callback passes, because the caller calls ExitBootServices right after.
	ctx->exit_attempted = true;
	return EFI_SUCCESS;
}

EFI_STATUS exit_boot_services_with_map(EFI_HANDLE image_handle, void *priv,
				       exit_boot_callback_fn callback)
{
	// Bus mastering is stopped before the final map is read.
	if (opt_disable_pci_dma)
		disable_pci_bus_mastering();

	boot_memory_map *map = nullptr;
	EFI_STATUS status = fetch_memory_map(&map, true);
	if (status != EFI_SUCCESS)
		return status;

	status = callback(map, priv);
	if (status != EFI_SUCCESS) {
		// ExitBootServices was never called, so boot services are still usable. The map is removed
		// from the configuration table and freed.
		remove_config_table_and_free(KOVRA_EFI_MEMORY_MAP_TABLE_GUID, map);
		return status;
	}

	status = boot_services()->ExitBootServices(image_handle, map->map_key);
	// EFI_INVALID_PARAMETER means a stale map key and is the only status retried. Success and
	// every other failure go straight back to the caller.
	if (status != EFI_INVALID_PARAMETER)
		return status;

	// The map key was stale: something changed the map after it was read. Read it again into
	// the same block, spare slots included, and try once more.
	status = read_memory_map(map);
	if (status != EFI_SUCCESS)
		return status;
	// The rerun redoes the virtual addresses, the runtime copies and the tree's values for the
	// re-read map.
	status = callback(map, priv);
	if (status != EFI_SUCCESS)
		return status;
	return boot_services()->ExitBootServices(image_handle, map->map_key);
}

void hand_off_to_decompressor(const exit_boot_context &context, uint32_t image_addr)
{
	if (!opt_novamap) {
		const runtime_map_buffer &runtime = context.runtime;
		EFI_STATUS status = EFI_BUFFER_TOO_SMALL;
		// The status starts as a failure, so an incomplete copy takes the same path as a refused
		// SetVirtualAddressMap.
		if (context.runtime_map_complete)
			status = runtime_services()->SetVirtualAddressMap(
				context.runtime_descriptor_count * runtime.descriptor_size,
				runtime.descriptor_size, runtime.descriptor_version,
				reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(runtime.descriptors));
		if (status != EFI_SUCCESS)
			mark_runtime_regions_unmapped(context.memory_map);
	}
	// This writes through the table pointer that record_entry_cpu_state set on success.
	record_exit_cpu_state();
	// After fdt_pack, fdt_totalsize is the packed size, not NEW_FDT_SIZE.
	efi_enter_decompressor(image_addr, address_of(context.new_fdt),
			       fdt_totalsize(context.new_fdt));
}

} // namespace efi_stub
