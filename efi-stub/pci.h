// Stopping PCI bus mastering (DMA) before the hand-over, when the options ask for it.
#ifndef KOVRA_EFI_PCI_H
#define KOVRA_EFI_PCI_H

namespace efi_stub {

// Disconnects drivers from devices behind a bridge (display controllers excepted), then clears
// Bus Master Enable on every PCI-to-PCI bridge. Never fails the boot.
void disable_pci_bus_mastering();

} // namespace efi_stub

#endif
