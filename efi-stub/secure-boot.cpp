// Whether UEFI Secure Boot is in force.
#include "secure-boot.h"

#include "console.h"
#include "firmware.h"

namespace efi_stub {

namespace {

// The Machine Owner Key vendor, under which a volatile "MokSBStateRT" of 1 tells that the owner
// turned image validation off for this boot.
constexpr EFI_GUID MOK_VENDOR_GUID{
	0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

// Reads a one-byte variable into value, which a failed read leaves as it was. The firmware is
// offered two bytes: one that answers writes the size it read, so a success that leaves the two
// (no answer, or a longer variable) or reports another size than one byte is a failed read.
EFI_STATUS read_byte_variable(const CHAR16 *name, const EFI_GUID &vendor, UINT32 *attributes,
			      uint8_t &value)
{
	uint8_t data[2] = {value, 0};
	UINTN size = sizeof data;
	EFI_STATUS status = runtime_services()->GetVariable(name, &vendor, attributes, &size, data);
	if (status == EFI_SUCCESS && size != sizeof value)
		return EFI_BAD_BUFFER_SIZE;
	if (status == EFI_SUCCESS)
		value = data[0];
	return status;
}

} // namespace

secure_boot_mode get_secure_boot_mode()
{
	uint8_t secure_boot = 0;
	EFI_STATUS status = read_byte_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr,
					       secure_boot);
	if (status == EFI_NOT_FOUND)
		return SECURE_BOOT_MODE_DISABLED;
	if (status != EFI_SUCCESS) {
		STUB_ERROR("Could not determine UEFI Secure Boot status.\n");
		return SECURE_BOOT_MODE_UNDETERMINED;
	}

	// A failed read counts as user mode (0).
	uint8_t setup_mode = 0;
	if (read_byte_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, nullptr, setup_mode) !=
	    EFI_SUCCESS)
		setup_mode = 0;
	if (secure_boot == 0 || setup_mode == 1)
		return SECURE_BOOT_MODE_DISABLED;

	// Attributes the firmware does not report count as non-volatile, which turns nothing off.
	UINT32 attributes = EFI_VARIABLE_NON_VOLATILE;
	uint8_t mok_state = 0;
	if (read_byte_variable(u"MokSBStateRT", MOK_VENDOR_GUID, &attributes, mok_state) ==
		    EFI_SUCCESS &&
	    !(attributes & EFI_VARIABLE_NON_VOLATILE) && mok_state == 1)
		return SECURE_BOOT_MODE_DISABLED;

	STUB_INFO("UEFI Secure Boot is enabled.\n");
	return SECURE_BOOT_MODE_ENABLED;
}

} // namespace efi_stub
