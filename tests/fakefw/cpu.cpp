// The host side of the stub's processor-register seam (efi-stub/arm-registers.h): the values
// come from the live fake firmware.
#include "arm-registers.h"

#include "fakefw.h"

namespace efi_stub {

uint32_t read_cpsr() { return fakefw::FakeFirmware::current().cpu().cpsr; }
uint32_t read_sctlr() { return fakefw::FakeFirmware::current().cpu().sctlr; }
uint32_t read_hsctlr() { return fakefw::FakeFirmware::current().cpu().hsctlr; }
uint32_t read_id_mmfr0() { return fakefw::FakeFirmware::current().cpu().id_mmfr0; }

} // namespace efi_stub
