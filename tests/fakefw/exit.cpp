// Leaving boot services, and the runtime services' switch to virtual addresses.
#include "fakefw.h"

#include <algorithm>
#include <cstring>

namespace fakefw {

EFI_STATUS FakeFirmware::exit_boot_services(EFI_HANDLE image_handle, UINTN map_key)
{
	// A firmware event that allocates inside the call changes the map before the key is
	// compared: the caller's key is stale, and its map no longer describes memory.
	if (change_map_in_exit_ && call_count(Service::ExitBootServices) + 1 == change_map_in_exit_) {
		EFI_PHYSICAL_ADDRESS page = 0;
		take_pages(AllocateAnyPages, EfiBootServicesData, 1, &page);
	}
	if (image_handle != image_handle_ || map_key != map_key_)
		return EFI_INVALID_PARAMETER;
	exited_ = true;
	if (cpu_after_exit)
		cpu_ = *cpu_after_exit;
	return EFI_SUCCESS;
}

// The checks of a firmware that takes the map seriously: the version and stride it hands out,
// a size that is a whole number of descriptors, runtime regions only, each exactly once, every
// runtime region of its map present.
EFI_STATUS FakeFirmware::set_virtual_address_map(UINTN map_size, UINTN descriptor_size,
						 UINT32 descriptor_version,
						 EFI_MEMORY_DESCRIPTOR *virtual_map)
{
	if (!exited_) {
		note_misuse("SetVirtualAddressMap before ExitBootServices succeeded");
		return EFI_UNSUPPORTED;
	}
	if (virtual_map_)
		return EFI_UNSUPPORTED; // once only
	if (descriptor_version != EFI_MEMORY_DESCRIPTOR_VERSION)
		return EFI_INCOMPATIBLE_VERSION;
	if (descriptor_size != config_.descriptor_size || map_size % descriptor_size ||
	    (map_size && !virtual_map))
		return EFI_INVALID_PARAMETER;

	std::vector<EFI_MEMORY_DESCRIPTOR> runtime;
	for (const EFI_MEMORY_DESCRIPTOR &d : memory_map())
		if (d.Attribute & EFI_MEMORY_RUNTIME)
			runtime.push_back(d);
	std::vector<bool> seen(runtime.size());
	std::vector<EFI_MEMORY_DESCRIPTOR> given;
	for (UINTN off = 0; off < map_size; off += descriptor_size) {
		EFI_MEMORY_DESCRIPTOR d;
		std::memcpy(&d, reinterpret_cast<const uint8_t *>(virtual_map) + off, sizeof d);
		if (!(d.Attribute & EFI_MEMORY_RUNTIME))
			return EFI_INVALID_PARAMETER;
		auto it = std::find_if(runtime.begin(), runtime.end(), [&](const EFI_MEMORY_DESCRIPTOR &r) {
			return r.PhysicalStart == d.PhysicalStart && r.NumberOfPages == d.NumberOfPages;
		});
		if (it == runtime.end() || seen[it - runtime.begin()])
			return EFI_INVALID_PARAMETER;
		seen[it - runtime.begin()] = true;
		given.push_back(d);
	}
	if (std::find(seen.begin(), seen.end(), false) != seen.end())
		return EFI_NO_MAPPING;
	virtual_map_ = given;

	// The runtime code from here on uses virtual addresses: so does the system table's pointer
	// to the configuration-table array.
	const EFI_PHYSICAL_ADDRESS array = reinterpret_cast<uintptr_t>(system_table_.ConfigurationTable);
	for (const EFI_MEMORY_DESCRIPTOR &d : given) {
		if (d.PhysicalStart <= array && array < d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE) {
			system_table_.ConfigurationTable = reinterpret_cast<EFI_CONFIGURATION_TABLE *>(
				static_cast<uintptr_t>(d.VirtualStart + (array - d.PhysicalStart)));
			break;
		}
	}
	return EFI_SUCCESS;
}

} // namespace fakefw
