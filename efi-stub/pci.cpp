// Stopping PCI bus mastering (DMA) before the hand-over.
#include "pci.h"

#include "console.h"
#include "firmware.h"
#include "uefi/pci-io.h"

namespace efi_stub {

namespace {

// PCI bus numbers run from 0 to 255: a location with another one is no answer.
constexpr UINTN PCI_BUS_LAST = 255;
// What a configuration read starts from, so that a read the firmware did not answer skips the
// device as a failed read does: a class that neither pass touches (a display controller keeps its
// drivers and is no bridge), a command register without Bus Master Enable.
constexpr UINT16 UNANSWERED_CLASS = PCI_CLASS_DISPLAY_VGA;
constexpr UINT16 UNANSWERED_COMMAND = 0;

// One configuration word into value; a read that writes nothing leaves value as it was.
EFI_STATUS read_config_word(EFI_PCI_IO_PROTOCOL *pci, UINT32 offset, UINT16 &value)
{
	return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, &value);
}

// The PCI I/O protocol of handle, or none.
EFI_PCI_IO_PROTOCOL *pci_io_of(EFI_HANDLE handle)
{
	EFI_PCI_IO_PROTOCOL *pci = nullptr;
	if (handle_protocol(handle, pci) != EFI_SUCCESS)
		return nullptr;
	return pci;
}

// Lets every driver go of the devices behind a bridge (bus other than 0), display controllers
// excepted: they keep the console.
void disconnect_devices(const EFI_HANDLE *handles, UINTN count)
{
	for (UINTN i = 0; i < count; ++i) {
		EFI_PCI_IO_PROTOCOL *pci = pci_io_of(handles[i]);
		if (!pci)
			continue;
		UINTN segment = 0, bus = PCI_BUS_LAST + 1, device = 0, function = 0;
		if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS ||
		    bus == 0 || bus > PCI_BUS_LAST)
			continue;
		UINT16 class_code = UNANSWERED_CLASS;
		if (read_config_word(pci, PCI_CLASS_CODE_OFFSET, class_code) != EFI_SUCCESS ||
		    class_code == PCI_CLASS_DISPLAY_VGA)
			continue;
		boot_services()->DisconnectController(handles[i], nullptr, nullptr);
	}
}

// Clears Bus Master Enable on every PCI-to-PCI bridge, on bus 0 too.
void stop_bridges(const EFI_HANDLE *handles, UINTN count)
{
	for (UINTN i = 0; i < count; ++i) {
		EFI_PCI_IO_PROTOCOL *pci = pci_io_of(handles[i]);
		if (!pci)
			continue;
		UINT16 class_code = UNANSWERED_CLASS, command = UNANSWERED_COMMAND;
		if (read_config_word(pci, PCI_CLASS_CODE_OFFSET, class_code) != EFI_SUCCESS ||
		    class_code != PCI_CLASS_BRIDGE_P2P)
			continue;
		if (read_config_word(pci, PCI_COMMAND_OFFSET, command) != EFI_SUCCESS ||
		    !(command & EFI_PCI_COMMAND_BUS_MASTER))
			continue;
		command &= ~EFI_PCI_COMMAND_BUS_MASTER;
		if (pci->Pci.Write(pci, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command) !=
		    EFI_SUCCESS)
			STUB_ERROR("Failed to disable PCI busmastering\n");
	}
}

} // namespace

void disable_pci_bus_mastering()
{
	UINTN size = 0;
	EFI_STATUS status = locate_handles<EFI_PCI_IO_PROTOCOL>(size, nullptr);
	if (status == EFI_SUCCESS || status == EFI_NOT_FOUND)
		return; // no PCI I/O handles
	if (status != EFI_BUFFER_TOO_SMALL) {
		STUB_ERROR("Failed to locate PCI I/O handles'\n");
		return;
	}

	pool_block pci_handle;
	if (pci_handle.allocate(size) != EFI_SUCCESS) {
		STUB_ERROR("Failed to allocate memory for 'pci_handle'\n");
		return;
	}
	UINTN filled = size;
	if (locate_handles<EFI_PCI_IO_PROTOCOL>(filled, pci_handle.as<EFI_HANDLE>()) !=
	    EFI_SUCCESS) {
		STUB_ERROR("Failed to locate PCI I/O handles'\n");
		return;
	}
	// Only the handles the buffer holds, whatever size the firmware reports.
	const UINTN count = (filled < size ? filled : size) / sizeof(EFI_HANDLE);

	// All drivers are let go before the first bridge stops.
	disconnect_devices(pci_handle.as<EFI_HANDLE>(), count);
	stop_bridges(pci_handle.as<EFI_HANDLE>(), count);
}

} // namespace efi_stub
