// A copy of the TPM event log for the kernel, taken through TCG2 before the exit from boot
// services, with the size of the firmware's final events at that moment.
#ifndef KOVRA_EFI_TPM_EVENT_LOG_H
#define KOVRA_EFI_TPM_EVENT_LOG_H

#include <stdint.h>

#include "uefi.h"

namespace efi_stub {

constexpr EFI_GUID KOVRA_EFI_EVENT_LOG_TABLE_GUID{
	0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

// The table the kernel reads (EfiACPIReclaimMemory pool, packed, log_size + 12 bytes, zero
// before it is filled): this head, log_size bytes of the log, three zero bytes.
struct __attribute__((packed)) tpm_event_log_table {
	uint32_t log_size;
	uint32_t final_events_length; // format 2 only
	uint8_t log_version;          // 1 or 2
	// uint8_t log_bytes[log_size]
};
static_assert(sizeof(tpm_event_log_table) == 9);

// The size of the TCG_PCR_EVENT2 at event, measured against the TCG log header at header (the
// first entry of the log); 0 when it cannot be measured, or when its end would lie beyond the
// 32-bit address space.
uint32_t tcg_event2_size(const uint8_t *event, const uint8_t *header);

// Copies the log and installs it as KOVRA_EFI_EVENT_LOG_TABLE_GUID. Silent but for an
// allocation failure; nothing is left behind when it fails.
void install_tpm_event_log();

} // namespace efi_stub

#endif
