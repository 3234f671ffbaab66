// The EFI application's entry point and first steps; the boot sequence is in boot-sequence.cpp.
#include "entry.h"

#include "boot-sequence.h"
#include "cmdline.h"
#include "console.h"
#include "firmware.h"
#include "memory-map.h"
#include "options.h"
#include "placement.h"
#include "stub-data.h"

namespace efi_stub {

namespace {

// The command line built into the image, parsed when the load options give none.
constexpr char BUILTIN_COMMAND_LINE[] = "";

} // namespace

EFI_STATUS stub_get_command_line(EFI_LOADED_IMAGE_PROTOCOL *image, char **cmdline_out)
{
	int size = 0; // not needed: the line ends at its NUL
	char *line = load_options_to_cmdline(image, &size);
	if (!line) {
		STUB_ERROR("getting command line via LOADED_IMAGE_PROTOCOL\n");
		return EFI_OUT_OF_RESOURCES;
	}

	EFI_STATUS status = EFI_SUCCESS;
	if (line[0] == '\0')
		status = parse_stub_options(BUILTIN_COMMAND_LINE);
	if (status == EFI_SUCCESS)
		status = parse_stub_options(line);
	if (status != EFI_SUCCESS) {
		STUB_ERROR("Failed to parse options\n");
		boot_services()->FreePool(line);
		return status;
	}
	*cmdline_out = line;
	return EFI_SUCCESS;
}

} // namespace efi_stub

using namespace efi_stub;

extern "C" EFI_STATUS efi_app_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE *system_table)
{
	stub_system_table = system_table;
	char *cmdline = nullptr;

	if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE)
		return EFI_INVALID_PARAMETER;

	EFI_LOADED_IMAGE_PROTOCOL *image = nullptr;
	EFI_STATUS status = handle_protocol(image_handle, image);
	if (status != EFI_SUCCESS) {
		STUB_ERROR("Failed to get loaded image protocol\n");
		return status;
	}

	status = stub_get_command_line(image, &cmdline);
	if (status != EFI_SUCCESS)
		return status;

	STUB_INFO("Booting Kovra Kernel...\n");

	uint32_t image_addr = 0, image_size = 0, reserve_addr = 0, reserve_size = 0;
	status = reserve_kernel_region(&image_addr, &image_size, &reserve_addr, &reserve_size);
	if (status != EFI_SUCCESS) {
		STUB_ERROR("Failed to relocate kernel\n");
		return status;
	}

	status = stub_boot_sequence(image_handle, image, image_addr, cmdline);

	// The sequence came back: the boot failed, and the kernel's memory is given back. The
	// command line and the tables already installed stay.
	free_page_block(image_size, image_addr);
	free_page_block(reserve_size, reserve_addr);
	return status;
}
