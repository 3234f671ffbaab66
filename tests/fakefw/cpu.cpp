// The host side of the stub's seams to the processor (efi-stub/arm-registers.h) and to its own
// image (efi-stub/kernel-sizes.h): the values come from the live fake firmware.
#include "arm-registers.h"
#include "kernel-sizes.h"

#include "fakefw.h"

namespace efi_stub {

uint32_t read_cpsr() { return fakefw::FakeFirmware::current().cpu().cpsr; }
uint32_t read_sctlr() { return fakefw::FakeFirmware::current().cpu().sctlr; }
uint32_t read_hsctlr() { return fakefw::FakeFirmware::current().cpu().hsctlr; }
uint32_t read_id_mmfr0() { return fakefw::FakeFirmware::current().cpu().id_mmfr0; }

uint32_t kernel_decoded_size() { return fakefw::FakeFirmware::current().kernel_sizes().decoded; }
uint32_t kernel_bss_size_of_image() { return fakefw::FakeFirmware::current().kernel_sizes().bss; }

} // namespace efi_stub
