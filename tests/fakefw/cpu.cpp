// The host side of the stub's seams to the processor (efi-stub/arm-registers.h) and to its own
// image (efi-stub/kernel-sizes.h): the values come from the live fake firmware.
#include "arm-registers.h"
#include "kernel-sizes.h"

#include "fakefw.h"

namespace efi_stub {

uint32_t read_cpsr() { return fakefw::FakeFirmware::current().cpu().cpsr; }
uint32_t read_sctlr() { return fakefw::FakeFirmware::current().cpu().sctlr; }

// HSCTLR exists for HYP mode only: read in any other mode the instruction is undefined and the
// processor takes an exception instead. The fake notes that as misuse and answers 0.
uint32_t read_hsctlr()
{
	fakefw::FakeFirmware &fw = fakefw::FakeFirmware::current();
	if ((fw.cpu().cpsr & CPSR_MODE_MASK) != CPSR_MODE_HYP) {
		fw.note_misuse("HSCTLR read outside HYP mode (an undefined instruction there)");
		return 0;
	}
	return fw.cpu().hsctlr;
}
uint32_t read_id_mmfr0() { return fakefw::FakeFirmware::current().cpu().id_mmfr0; }

uint32_t kernel_decoded_size() { return fakefw::FakeFirmware::current().kernel_sizes().decoded; }
uint32_t kernel_bss_size_of_image() { return fakefw::FakeFirmware::current().kernel_sizes().bss; }

} // namespace efi_stub
