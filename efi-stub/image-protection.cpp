// Memory protection of a loaded image region: code read-only and executable, data
// non-executable, as far as the firmware's memory attribute protocol allows.
#include "image-protection.h"

#include "console.h"
#include "firmware.h"
#include "uefi/memory-attribute.h"

namespace efi_stub {

void protect_image_region(uint32_t base, uint32_t image_size, uint32_t code_size)
{
	// The data part is image_size - code_size bytes: a larger code part would wrap it.
	if (code_size > image_size)
		return;
	auto *memory = locate_protocol<EFI_MEMORY_ATTRIBUTE_PROTOCOL>();
	if (!memory)
		return;

	// Addresses and lengths go to the firmware zero-extended, and the data part's start is
	// summed in 64 bits: a region that ends at 4 GiB does not wrap to 0.
	const EFI_PHYSICAL_ADDRESS code = base;
	const EFI_PHYSICAL_ADDRESS data = code + code_size;
	// No region has every attribute bit set: attributes left so were not answered.
	UINT64 attributes = ~UINT64{0};
	EFI_STATUS status = memory->GetMemoryAttributes(memory, code, image_size, &attributes);
	if (status == EFI_SUCCESS && attributes == ~UINT64{0})
		status = EFI_DEVICE_ERROR;
	if (status != EFI_SUCCESS) {
		STUB_WARNING("Failed to retrieve memory attributes for image region: 0x%lx\n",
			     static_cast<unsigned long>(status));
		return;
	}
	if (memory->SetMemoryAttributes(memory, code, code_size, EFI_MEMORY_RO) != EFI_SUCCESS) {
		STUB_WARNING("Failed to remap code region read-only\n");
		return;
	}
	// Whole region execute-protected: the code part alone loses that; otherwise the data
	// part alone gains it.
	if (attributes & EFI_MEMORY_XP) {
		if (memory->ClearMemoryAttributes(memory, code, code_size, EFI_MEMORY_XP) !=
		    EFI_SUCCESS)
			STUB_WARNING("Failed to remap code region executable\n");
		return;
	}
	if (memory->SetMemoryAttributes(memory, data, image_size - code_size, EFI_MEMORY_XP) !=
	    EFI_SUCCESS)
		STUB_WARNING("Failed to remap data region non-executable\n");
}

} // namespace efi_stub
