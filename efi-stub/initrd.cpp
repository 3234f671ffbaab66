// The initrd: through LoadFile2 on the vendor media device path (measured into the TPM) or from
// the "initrd=" files, then announced as a configuration table. The kernel owns both from then
// on; nothing here frees them on success.
#include "initrd.h"

#include "console.h"
#include "files.h"
#include "firmware.h"
#include "memory-map.h"
#include "stub-data.h"
#include "tpm.h"
#include "uefi/load-file2.h"

namespace efi_stub {

constexpr initrd_device_path initrd_media_device_path = {
	{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20, 0},
	KOVRA_EFI_INITRD_MEDIA_GUID,
	{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0},
};

namespace {

// The initrd from the LoadFile2 provider on initrd_media_device_path, in pages at or below
// hard_limit. EFI_NOT_FOUND when there is no provider, or no room for it below the limit.
EFI_STATUS load_from_load_file2(uint32_t hard_limit, page_block &initrd, uint32_t &size)
{
	auto *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(
		const_cast<initrd_device_path *>(&initrd_media_device_path));
	EFI_HANDLE handle = nullptr;
	EFI_LOAD_FILE2_PROTOCOL *load_file = nullptr;
	EFI_STATUS status = locate_device_path<EFI_LOAD_FILE2_PROTOCOL>(path, handle);
	if (status == EFI_SUCCESS)
		status = handle_protocol(handle, load_file);
	if (status != EFI_SUCCESS)
		return status;

	// The provider wants the rest of the path behind its device (the end node).
	UINTN probed = 0;
	if (load_file->LoadFile(load_file, path, false, &probed, nullptr) != EFI_BUFFER_TOO_SMALL)
		return EFI_LOAD_ERROR;
	uint32_t address = 0;
	status = allocate_pages_below(probed, &address, hard_limit);
	if (status != EFI_SUCCESS)
		return status;
	initrd.adopt(address, pages_for(probed));

	// A second answer larger than the first would claim bytes beyond the pages.
	UINTN loaded = probed;
	if (load_file->LoadFile(load_file, path, false, &loaded, initrd.as<void>()) != EFI_SUCCESS ||
	    loaded > probed)
		return EFI_LOAD_ERROR;
	size = loaded;
	STUB_INFO("Loaded initrd from KOVRA_EFI_INITRD_MEDIA_GUID device path\n");
	if (size != 0 && tpm_measure_data(address, size, measurement_event::INITRD) == EFI_SUCCESS)
		STUB_INFO("Measured initrd data into PCR 9\n");
	return EFI_SUCCESS;
}

// Announces the initrd to the kernel.
EFI_STATUS install_initrd_table(uint32_t address, uint32_t size, initrd_table **out_table)
{
	pool_block table;
	EFI_STATUS status = table.allocate(sizeof(initrd_table));
	if (status != EFI_SUCCESS)
		return status;
	*table.as<initrd_table>() = {address, size};
	status = install_config_table(KOVRA_EFI_INITRD_MEDIA_GUID, table.as<initrd_table>());
	if (status != EFI_SUCCESS)
		return status;
	auto *installed = static_cast<initrd_table *>(table.release());
	if (out_table)
		*out_table = installed;
	return EFI_SUCCESS;
}

} // namespace

EFI_STATUS load_initrd_image(EFI_LOADED_IMAGE_PROTOCOL *image, uint32_t soft_limit,
			     uint32_t hard_limit, initrd_table **out_table)
{
	if (opt_noinitrd)
		return EFI_SUCCESS;

	page_block initrd; // given back when the load fails
	uint32_t size = 0;
	EFI_STATUS status = load_from_load_file2(hard_limit, initrd, size);
	if (status == EFI_NOT_FOUND) {
		if (!image)
			return EFI_SUCCESS;
		uint32_t address = 0;
		status = load_files_from_option(image, INITRD_PREFIX, INITRD_PREFIX_BYTES, soft_limit,
						hard_limit, &address, &size);
		if (status == EFI_NOT_READY || status == EFI_UNSUPPORTED)
			return EFI_SUCCESS;
		if (status == EFI_SUCCESS) {
			initrd.adopt(address, pages_for(size));
			STUB_INFO("Loaded initrd from command line option\n");
		}
	}
	if (status == EFI_SUCCESS)
		status = install_initrd_table(initrd.address(), size, out_table);
	if (status != EFI_SUCCESS) {
		STUB_ERROR("Failed to load initrd: 0x%lx\n", static_cast<unsigned long>(status));
		return status;
	}
	initrd.release();
	return EFI_SUCCESS;
}

} // namespace efi_stub
