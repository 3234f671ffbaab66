// The firmware's memory map and whole-page allocations: a snapshot of the map in one pool block
// (which the kernel receives as a configuration table after the exit), pages of loader data
// under a ceiling, and a first-fit claim at a fixed address. None of these prints anything.
#ifndef KOVRA_EFI_MEMORY_MAP_H
#define KOVRA_EFI_MEMORY_MAP_H

#include <stddef.h>
#include <stdint.h>

#include "uefi.h"

namespace efi_stub {

// Spare descriptors added to the probed size, so that the map may grow a little between the
// probe and the read.
inline constexpr uint32_t MEMORY_MAP_SLACK_SLOTS = 32;

// A snapshot of the memory map; the kernel reads it, so its offsets are fixed. 24 + buffer_size
// bytes long.
struct boot_memory_map {
	uint32_t memory_map_size;    // capacity before the read, descriptor bytes after it
	uint32_t descriptor_size;    // the firmware's stride
	uint32_t descriptor_version;
	uint32_t map_key;
	uint32_t buffer_size;        // capacity of the descriptor area, spare slots included
	uint32_t unused;
	alignas(8) uint8_t descriptors[]; // EFI_MEMORY_DESCRIPTOR records at descriptor_size apart
};
static_assert(offsetof(boot_memory_map, buffer_size) == 16);
static_assert(offsetof(boot_memory_map, descriptors) == 24);

// The configuration table under which the kernel finds the final map.
constexpr EFI_GUID KOVRA_EFI_MEMORY_MAP_TABLE_GUID{
	0x800f683f, 0xd08b, 0x423a, {0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};

// The size probe: GetMemoryMap with a size of 0 and no buffer, which must answer
// EFI_BUFFER_TOO_SMALL with the bytes the map takes now, its stride and its version; any other
// answer is EFI_LOAD_ERROR.
EFI_STATUS probe_memory_map(UINTN *map_size, UINTN *descriptor_size, UINT32 *descriptor_version);

// A new snapshot in *out (pool of EfiACPIReclaimMemory, registered under
// KOVRA_EFI_MEMORY_MAP_TABLE_GUID before the read, when install is set; else EfiLoaderData).
// *out is untouched on failure, and nothing stays allocated or registered, except a registered
// record whose removal the firmware refuses: that one stays allocated where the table points.
EFI_STATUS fetch_memory_map(boot_memory_map **out, bool install);

// Reads the map afresh into map, a record of fetch_memory_map (for a retry after the map
// changed): memory_map_size goes back to buffer_size first. A read that fails, or whose sizes or
// version the record cannot hold or the stub cannot read, leaves an error status.
EFI_STATUS read_memory_map(boot_memory_map *map);

// A copy of the descriptor at at: the firmware's stride need not keep its 64-bit fields aligned.
EFI_MEMORY_DESCRIPTOR read_memory_descriptor(const uint8_t *at);

// The number of whole descriptors in map (none after a failed read), and a copy of descriptor
// index (index below that number).
inline uint32_t memory_map_entries(const boot_memory_map *map)
{
	return map->descriptor_size ? map->memory_map_size / map->descriptor_size : 0;
}
EFI_MEMORY_DESCRIPTOR memory_map_descriptor(const boot_memory_map *map, uint32_t index);

// The pages that hold size bytes, of EfiLoaderData, wholly at or below max_addr (rounded down
// to the last byte of a page). A limit below 0xfff holds no whole page: EFI_NOT_FOUND, without
// a firmware call. *out is untouched on failure.
EFI_STATUS allocate_pages_below(uint32_t size, uint32_t *out, uint32_t max_addr);

// Gives back the pages that hold size bytes at address; nothing for size 0.
void free_page_block(uint32_t size, uint32_t address);

// Claims the pages that hold size bytes at the first conventional, not hot-pluggable range in
// map order that holds them from max(its start, min_addr) rounded up to align (a power of two,
// at least 4 KiB). *out is untouched on failure; EFI_NOT_FOUND when no range fits.
EFI_STATUS alloc_first_fit_pages_above(uint32_t size, uint32_t align, uint32_t *out,
				       uint32_t min_addr);

} // namespace efi_stub

#endif
