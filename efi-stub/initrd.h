// The initial RAM disk for the kernel: offered through LoadFile2 on a vendor media device path,
// or named by "initrd=" in the load options; announced to the kernel as a configuration table.
#ifndef KOVRA_EFI_INITRD_H
#define KOVRA_EFI_INITRD_H

#include <stdint.h>

#include "uefi/loaded-image.h"

namespace efi_stub {

// The vendor GUID of the initrd's device path, and of the table that tells the kernel where the
// initrd lies.
constexpr EFI_GUID KOVRA_EFI_INITRD_MEDIA_GUID{
	0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

// The device path on which a boot loader or the firmware offers the initrd: one vendor media
// node and the end node, 24 bytes.
struct initrd_device_path {
	uint8_t vendor_node[4];
	EFI_GUID vendor;
	uint8_t end_node[4];
};
static_assert(sizeof(initrd_device_path) == 24);
extern const initrd_device_path initrd_media_device_path;

// The kernel's record of the initrd (EfiLoaderData pool).
struct initrd_table {
	uint32_t initrd_base;
	uint32_t initrd_size;
};
static_assert(sizeof(initrd_table) == 8);

// The limits the boot sequence passes: none below 4 GiB for the soft one; the kernel's address
// rounded down to 4 MiB plus 512 MiB for the hard one, 4 GiB - 1 where that sum would pass it.
inline constexpr uint32_t INITRD_SOFT_LIMIT = 0xffffffff;
constexpr uint32_t initrd_hard_limit(uint32_t image_addr)
{
	const uint32_t base = image_addr & 0xffc00000;
	constexpr uint32_t reach = 0x20000000;
	return base > UINT32_MAX - reach ? UINT32_MAX : base + reach;
}

// Loads the initrd, from LoadFile2 when a provider answers on initrd_media_device_path (and
// measures it into the TPM), else from the "initrd=" files of image (none when image is null),
// and installs its initrd_table, which *out_table receives when out_table is given. EFI_SUCCESS
// also when "noinitrd" is set or there is no initrd; on failure nothing stays allocated and no
// table is installed.
EFI_STATUS load_initrd_image(EFI_LOADED_IMAGE_PROTOCOL *image, uint32_t soft_limit,
			     uint32_t hard_limit, initrd_table **out_table);

} // namespace efi_stub

#endif
