// The processor state for the kernel, at the stub's entry and after the exit from boot services,
// and the refusal of processors without the large physical address extension.
#ifndef KOVRA_EFI_CPU_STATE_H
#define KOVRA_EFI_CPU_STATE_H

#include <stdint.h>

#include "uefi.h"

// The configuration table KOVRA_EFI_CPU_STATE_TABLE_GUID (16 bytes of loader-data pool).
struct cpu_state_table {
	uint32_t cpsr_at_entry;
	uint32_t sctlr_at_entry;   // HSCTLR in HYP mode
	uint32_t cpsr_after_exit;
	uint32_t sctlr_after_exit; // HSCTLR in HYP mode
};
static_assert(sizeof(cpu_state_table) == 16);

namespace efi_stub {

// Reports the mode, installs the table with the entry state, refuses a processor without the
// extension (EFI_UNSUPPORTED, table removed). cpu_state_table_ptr points at the installed table
// on success and is null after every failure.
EFI_STATUS record_entry_cpu_state();
// After the exit: writes the table's last two words; no firmware call, no message.
void record_exit_cpu_state();

} // namespace efi_stub

#endif
