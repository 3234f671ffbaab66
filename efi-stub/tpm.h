// Measurements of loaded data into the TPM, logged as tagged events.
#ifndef KOVRA_EFI_TPM_H
#define KOVRA_EFI_TPM_H

#include <stdint.h>

#include "uefi/tcg2.h"

namespace efi_stub {

// The rows of measurement_event_table.
enum class measurement_event : int {
	INITRD = 0,
	LOAD_OPTIONS = 1,
};

struct measurement_event_row {
	uint32_t pcr;
	uint32_t tagged_event_id;
	uint32_t data_len; // the description's length with its NUL
	char description[52];
};
static_assert(sizeof(measurement_event_row) == 64);

extern const measurement_event_row measurement_event_table[2];

// Measures size bytes at address into the row's register through TCG2 HashLogExtendEvent.
// EFI_UNSUPPORTED (silently) without a TCG2 protocol; other failures print a warning.
EFI_STATUS tpm_measure_data(uint32_t address, uint32_t size, measurement_event event);

} // namespace efi_stub

#endif
