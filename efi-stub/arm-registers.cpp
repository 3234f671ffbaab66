// The processor registers of arm-registers.h, read on the processor (image build only).
#include "arm-registers.h"

namespace efi_stub {

uint32_t read_cpsr()
{
	uint32_t value;
	asm volatile("mrs %0, cpsr" : "=r"(value));
	return value;
}

uint32_t read_sctlr()
{
	uint32_t value;
	asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value)); // SCTLR
	return value;
}

uint32_t read_hsctlr()
{
	uint32_t value;
	asm volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(value)); // HSCTLR
	return value;
}

uint32_t read_id_mmfr0()
{
	uint32_t value;
	asm volatile("mrc p15, 0, %0, c0, c1, 4" : "=r"(value)); // ID_MMFR0
	return value;
}

} // namespace efi_stub
