// Leaving boot services: the final memory map, virtual addresses for the runtime regions, the
// memory-map properties of the kernel's device tree, ExitBootServices with one retry on a stale
// map key, SetVirtualAddressMap, and the call into the decompressor.
#ifndef KOVRA_EFI_EXIT_H
#define KOVRA_EFI_EXIT_H

#include <stdint.h>

#include "memory-map.h"
#include "uefi.h"

namespace efi_stub {

// The first virtual address given to a runtime region; regions are placed on 64 KiB granules,
// and on 2 MiB sections when they start on one and are at least that long.
inline constexpr uint64_t RUNTIME_VIRTUAL_BASE = 0x20000000;
inline constexpr uint64_t RUNTIME_GRANULE = 0x10000;
inline constexpr uint64_t RUNTIME_SECTION = 0x200000;

// The buffer that receives the runtime descriptors of the final map, allocated before the tree
// is built (the exit callback may not allocate), with the stride and version the firmware
// reported when it was sized.
struct runtime_map_buffer {
	uint8_t *descriptors;
	uint32_t size; // bytes: the whole memory map as it was when the buffer was sized
	uint32_t descriptor_size;
	uint32_t descriptor_version;
};

// What the exit callback works with and leaves for the hand-off.
struct exit_boot_context {
	boot_memory_map *memory_map;      // the final map, set by each run of the callback
	runtime_map_buffer runtime;       // descriptors none when the virtual map is disabled
	int32_t runtime_descriptor_count; // descriptors copied into runtime.descriptors
	bool runtime_map_complete;        // every runtime descriptor of the final map was copied
	void *new_fdt;                    // the kernel's tree, packed, with its placeholders
	// ExitBootServices has been called (it follows every callback that passed): from then on
	// only the memory services may be used, even when it failed.
	bool exit_attempted;
};

// A buffer as large as the whole memory map is now, for the runtime descriptors of the final
// map. EFI_LOAD_ERROR when the firmware does not answer the size probe as it must.
EFI_STATUS alloc_runtime_map_buffer(runtime_map_buffer *out);

// Gives each runtime descriptor among the map_size bytes of descriptors a virtual address
// (its physical one when the virtual map is disabled) and, unless it is disabled, copies it
// into runtime_out, which holds runtime_room bytes; *count_out receives the number copied.
// Returns false when a runtime descriptor did not fit (it is not copied; nothing is written
// past the buffer).
bool assign_runtime_virtual_addresses(uint8_t *descriptors, uint32_t map_size,
				      uint32_t descriptor_size, uint8_t *runtime_out,
				      uint32_t runtime_room, int32_t *count_out);

// Runs between reading the final map and ExitBootServices: allocates, frees and prints nothing.
// 0, or EFI_LOAD_ERROR when the tree lacks a placeholder. The map is one that
// fetch_memory_map or read_memory_map has checked.
EFI_STATUS exit_boot_callback(boot_memory_map *map, void *context);

using exit_boot_callback_fn = EFI_STATUS (*)(boot_memory_map *map, void *priv);

// Stops PCI bus mastering when asked, reads the final map (installed for the kernel), runs the
// callback and calls ExitBootServices; on a stale map key it reads the map once more into the
// same block, runs the callback again and retries once.
EFI_STATUS exit_boot_services_with_map(EFI_HANDLE image_handle, void *priv,
				       exit_boot_callback_fn callback);

// After a successful exit: the runtime virtual map (its regions' virtual addresses all ones in
// the final map when it cannot be set), the CPU state after the exit, and the decompressor's
// EFI entry with the kernel address and the finished tree. Calls no boot service.
[[noreturn]] void hand_off_to_decompressor(const exit_boot_context &context, uint32_t image_addr);

} // namespace efi_stub

#endif
