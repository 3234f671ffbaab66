// The processor state for the kernel, and the refusal of processors without the large physical
// address extension.
#include "cpu-state.h"

#include "arm-registers.h"
#include "console.h"
#include "firmware.h"

namespace efi_stub {

namespace {

// The system control register of the mode the processor is in: HSCTLR in HYP mode, else SCTLR.
uint32_t control_register(uint32_t cpsr)
{
	return (cpsr & CPSR_MODE_MASK) == CPSR_MODE_HYP ? read_hsctlr() : read_sctlr();
}

constexpr uint32_t SCTLR_MMU_ENABLE = 1u << 0;

// ID_MMFR0 bits 3:0 (VMSA support), read as a signed 4-bit number: 5 and up have the large
// physical address extension; 8 to 15 are negative.
bool has_large_physical_addresses(uint32_t id_mmfr0)
{
	const int32_t vmsa = static_cast<int32_t>(id_mmfr0 << 28) >> 28;
	return vmsa >= 5;
}

} // namespace

EFI_STATUS record_entry_cpu_state()
{
	const uint32_t cpsr = read_cpsr();
	const uint32_t control = control_register(cpsr);
	STUB_INFO("Entering in %s mode with MMU %sabled\n",
		  (cpsr & CPSR_MODE_MASK) == CPSR_MODE_HYP ? "HYP" : "SVC",
		  (control & SCTLR_MMU_ENABLE) ? "en" : "dis");

	// The pointer names the record only once it is installed for the kernel: on every failure
	// it is none, so nothing can reach a record that is freed or not handed over.
	cpu_state_table_ptr = nullptr;
	pool_block block;
	EFI_STATUS status = block.allocate(sizeof(cpu_state_table));
	if (status != EFI_SUCCESS) {
		STUB_ERROR("allocate_pool() failed\n");
		return status;
	}
	auto *table = block.as<cpu_state_table>();
	table->cpsr_at_entry = cpsr;
	table->sctlr_at_entry = control;

	status = install_config_table(KOVRA_EFI_CPU_STATE_TABLE_GUID, table);
	if (status != EFI_SUCCESS) {
		STUB_ERROR("install_configuration_table() failed\n");
		return status;
	}
	if (!has_large_physical_addresses(read_id_mmfr0())) {
		STUB_ERROR("This LPAE kernel is not supported by your CPU\n");
		remove_config_table_and_free(KOVRA_EFI_CPU_STATE_TABLE_GUID, block.release());
		return EFI_UNSUPPORTED;
	}
	cpu_state_table_ptr = static_cast<cpu_state_table *>(block.release()); // the kernel's now
	return EFI_SUCCESS;
}

void record_exit_cpu_state()
{
	const uint32_t cpsr = read_cpsr();
	cpu_state_table_ptr->cpsr_after_exit = cpsr;
	cpu_state_table_ptr->sctlr_after_exit = control_register(cpsr);
}

} // namespace efi_stub
