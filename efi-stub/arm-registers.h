// The processor registers the EFI stub reads. The image reads the registers themselves
// (arm-registers.cpp); the host build of the unit tests links values that the fake firmware
// supplies instead, so the code that reads them is the same in both.
#ifndef KOVRA_EFI_ARM_REGISTERS_H
#define KOVRA_EFI_ARM_REGISTERS_H

#include <stdint.h>

namespace efi_stub {

inline constexpr uint32_t CPSR_MODE_MASK = 0x1f;
inline constexpr uint32_t CPSR_MODE_HYP = 0x1a;

uint32_t read_cpsr();
uint32_t read_sctlr();   // CP15 c1, c0, 0
uint32_t read_hsctlr();  // CP15 c1, c0, 0 with opc1 4: readable in HYP mode only
uint32_t read_id_mmfr0(); // CP15 c0, c1, 4: its bits 3:0 are the VMSA support field

} // namespace efi_stub

#endif
