// The kernel's device tree, and the exit from boot services around it.
#include "device-tree.h"

#include <string.h>

#include <libfdt.h>

#include "console.h"
#include "exit.h"
#include "files.h"
#include "firmware.h"
#include "kovra/dt-guard.h"
#include "memory-map.h"
#include "secure-boot.h"
#include "stub-data.h"

namespace efi_stub {

namespace {

constexpr uint32_t BELOW_4_GIB = 0xffffffff;
constexpr uint32_t TREE_CELLS = 2; // #address-cells and #size-cells of a generated tree

// The tree the kernel's is copied from.
struct source_fdt {
	const void *tree = nullptr;
	uint32_t size = 0;       // bytes loaded, or the firmware tree's total size
	uint32_t file_pages = 0; // the block of "dtb=" files, which the stub owns
};

// The source tree: "dtb=" files (read only when Secure Boot is off), else the firmware's. Fails
// only when files are named and cannot be loaded.
EFI_STATUS choose_source_fdt(EFI_LOADED_IMAGE_PROTOCOL *image, const char *cmdline,
			     source_fdt &source)
{
	if (get_secure_boot_mode() == SECURE_BOOT_MODE_DISABLED) {
		const EFI_STATUS status =
			load_files_from_option(image, DTB_PREFIX, DTB_PREFIX_BYTES, BELOW_4_GIB,
					       BELOW_4_GIB, &source.file_pages, &source.size);
		if (status == EFI_SUCCESS) {
			source.tree = pointer_at(source.file_pages);
			STUB_INFO("Using DTB from command line\n");
			return EFI_SUCCESS;
		}
		if (status != EFI_NOT_READY) {
			STUB_ERROR("Failed to load device tree!\n");
			return status;
		}
	} else if (strstr(cmdline, "dtb=")) {
		STUB_ERROR("Ignoring DTB from command line.\n");
	}

	source.tree = find_firmware_fdt(&source.size);
	if (source.tree)
		STUB_INFO("Using DTB from configuration table\n");
	else
		STUB_INFO("Generating empty DTB\n");
	return EFI_SUCCESS;
}

// The tree's first bytes: the copy of the source, or a new tree whose root has two-cell
// addresses and sizes.
bool start_kernel_fdt(void *fdt, const void *source, uint32_t source_size)
{
	if (!source) {
		if (fdt_create_empty_tree(fdt, NEW_FDT_SIZE) != 0)
			return false;
		const int root = fdt_path_offset(fdt, "/");
		fdt_setprop_u32(fdt, root, "#address-cells", TREE_CELLS);
		fdt_setprop_u32(fdt, root, "#size-cells", TREE_CELLS);
		return true;
	}
	if (fdt_check_header(source) != 0) {
		STUB_ERROR("Device Tree header not valid!\n");
		return false;
	}
	if (source_size != 0 && source_size < fdt_totalsize(source)) {
		STUB_ERROR("Truncated device tree! foo!\n");
		return false;
	}
	// The source is outside input: a tree from "dtb=" files has not been checked before, the
	// firmware's was checked when it was found. Either is checked whole here, inside the bytes
	// known to hold it (those loaded, or the firmware tree's own total size), before libfdt
	// copies it.
	if (dt_check_untrusted(source, source_size ? source_size : dt_unknown_size) != 0) {
		STUB_ERROR("Device Tree header not valid!\n");
		return false;
	}
	return fdt_open_into(source, fdt, NEW_FDT_SIZE) == 0;
}

// "/chosen": the command line, the system table, and the four memory-map properties at their
// final lengths, filled with 0xff until the exit writes the final map's values in place.
bool write_chosen(void *fdt, const char *cmdline)
{
	int node = fdt_subnode_offset(fdt, 0, "chosen");
	if (node < 0)
		node = fdt_add_subnode(fdt, 0, "chosen");
	if (node < 0)
		return false;
	if (cmdline[0] != '\0' &&
	    fdt_setprop(fdt, node, "bootargs", cmdline, strlen(cmdline) + 1) != 0)
		return false;

	// Adding "bootargs" may have moved the node.
	node = fdt_subnode_offset(fdt, 0, "chosen");
	const uint8_t placeholder[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	return fdt_setprop_u64(fdt, node, "kovra,uefi-system-table",
			       address_of(stub_system_table)) == 0 &&
	       fdt_setprop(fdt, node, "kovra,uefi-mmap-start", placeholder, 8) == 0 &&
	       fdt_setprop(fdt, node, "kovra,uefi-mmap-size", placeholder, 4) == 0 &&
	       fdt_setprop(fdt, node, "kovra,uefi-mmap-desc-size", placeholder, 4) == 0 &&
	       fdt_setprop(fdt, node, "kovra,uefi-mmap-desc-ver", placeholder, 4) == 0;
}

// Builds the tree in new pages and leaves boot services with it; returns only on failure, with
// the tree's pages given back.
void exit_with_kernel_fdt(EFI_HANDLE image_handle, exit_boot_context &context,
			  uint32_t image_addr, const void *source, uint32_t source_size,
			  const char *cmdline)
{
	uint32_t fdt_address = 0;
	if (allocate_pages_below(NEW_FDT_SIZE, &fdt_address, BELOW_4_GIB) != EFI_SUCCESS) {
		STUB_ERROR("Unable to allocate memory for new device tree.\n");
		return;
	}
	void *fdt = pointer_at(fdt_address);
	if (!build_kernel_fdt(fdt, source, source_size, cmdline)) {
		STUB_ERROR("Unable to construct new device tree.\n");
	} else {
		context.new_fdt = fdt;
		if (exit_boot_services_with_map(image_handle, &context, exit_boot_callback) ==
		    EFI_SUCCESS)
			hand_off_to_decompressor(context, image_addr);
		if (!context.exit_attempted)
			STUB_ERROR("Exit boot services failed.\n");
	}
	free_page_block(NEW_FDT_SIZE, fdt_address);
}

} // namespace

const void *find_firmware_fdt(uint32_t *size_out)
{
	const void *tree = find_config_table(EFI_DTB_TABLE_GUID);
	if (!tree)
		return nullptr;
	// The firmware's tree is outside input: checked whole (libfdt's header check included)
	// before libfdt reads it.
	if (dt_check_untrusted(tree, dt_unknown_size) != 0) {
		STUB_ERROR("Invalid header detected on UEFI supplied FDT, ignoring ...\n");
		return nullptr;
	}
	*size_out = fdt_totalsize(tree);
	return tree;
}

bool build_kernel_fdt(void *fdt, const void *source, uint32_t source_size, const char *cmdline)
{
	if (!start_kernel_fdt(fdt, source, source_size))
		return false;
	// The kernel gets no memory reservations from the source tree.
	for (int i = fdt_num_mem_rsv(fdt) - 1; i >= 0; --i)
		fdt_del_mem_rsv(fdt, i);
	if (!write_chosen(fdt, cmdline))
		return false;
	fdt_pack(fdt);
	return true;
}

EFI_STATUS prepare_fdt_and_exit_boot(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL *image,
				     uint32_t image_addr, const char *cmdline, bool *exit_attempted)
{
	exit_boot_context context{};
	if (!opt_novamap) {
		EFI_STATUS status = alloc_runtime_map_buffer(&context.runtime);
		if (status != EFI_SUCCESS) {
			STUB_ERROR("Unable to retrieve UEFI memory map.\n");
			STUB_ERROR("Failed to update FDT and exit boot services\n");
			return status;
		}
	}

	source_fdt source;
	if (choose_source_fdt(image, cmdline, source) == EFI_SUCCESS) {
		STUB_INFO("Exiting boot services...\n");
		exit_with_kernel_fdt(image_handle, context, image_addr, source.tree, source.size,
				     cmdline);
	}

	// The boot failed. After a failed ExitBootServices the firmware may have stopped all but
	// its memory services: memory is still given back, but nothing is printed.
	if (source.file_pages)
		free_page_block(source.size, source.file_pages);
	if (!opt_novamap)
		boot_services()->FreePool(context.runtime.descriptors);
	if (!context.exit_attempted)
		STUB_ERROR("Failed to update FDT and exit boot services\n");
	if (exit_attempted)
		*exit_attempted = context.exit_attempted;
	return EFI_LOAD_ERROR;
}

} // namespace efi_stub
