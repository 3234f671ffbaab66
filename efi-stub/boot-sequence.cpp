// The boot sequence: each step in the order the kernel's hand-over needs them.
#include "boot-sequence.h"

#include "console.h"
#include "cpu-state.h"
#include "device-tree.h"
#include "firmware.h"
#include "graphics.h"
#include "initrd.h"
#include "random-seed.h"
#include "stub-data.h"
#include "tpm-event-log.h"

namespace efi_stub {

namespace {

// The runtime services the firmware names as supported: all when it does not say.
constexpr uint32_t ALL_RUNTIME_SERVICES = 0x3fff;

// A firmware that cannot take a virtual map for its runtime services keeps them at their
// physical addresses, as "efi=novamap" asks.
void check_runtime_properties()
{
	const auto *properties =
		find_config_table<EFI_RT_PROPERTIES_TABLE>(EFI_RT_PROPERTIES_TABLE_GUID);
	const uint32_t supported = properties
		? properties->RuntimeServicesSupported & ALL_RUNTIME_SERVICES
		: ALL_RUNTIME_SERVICES;
	if (!(supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP))
		opt_novamap |= 1;
}

// An empty memory-reservation record for the kernel. Its failures do not stop the boot.
void install_memreserve_table()
{
	pool_block record;
	if (record.allocate(sizeof(memreserve_table)) != EFI_SUCCESS) {
		STUB_ERROR("Failed to allocate memreserve entry!\n");
		return;
	}
	*record.as<memreserve_table>() = {};
	if (install_config_table(KOVRA_EFI_MEMRESERVE_CONFIG_TABLE_GUID,
				 record.as<memreserve_table>()) != EFI_SUCCESS) {
		STUB_ERROR("Failed to install memreserve config table!\n");
		return; // the record frees itself
	}
	record.release(); // the kernel's from now on
}

} // namespace

EFI_STATUS stub_boot_sequence(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL *image,
			      uint32_t image_addr, const char *cmdline)
{
	EFI_STATUS status = record_entry_cpu_state();
	if (status != EFI_SUCCESS)
		return status;
	display_info_block *display_info = install_display_info();
	install_tpm_event_log();
	// Reports its own failures; the boot goes on without an initrd.
	load_initrd_image(image, INITRD_SOFT_LIMIT, initrd_hard_limit(image_addr), nullptr);
	install_random_seed(); // reports its own failures; the boot goes on without a seed
	check_runtime_properties();
	install_memreserve_table();
	bool exit_attempted = false;
	status = prepare_fdt_and_exit_boot(image_handle, image, image_addr, cmdline, &exit_attempted);
	// Once ExitBootServices has been called the table entry cannot be removed (only the memory
	// services remain), so the block stays where the table points.
	if (!exit_attempted)
		display_info_free(display_info);
	return status;
}

} // namespace efi_stub
