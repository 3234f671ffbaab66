// The EFI stub's static data. It lives in the image's data section, behind the decompressor's
// global offset table, with its initial values in the file: the stub never relies on BSS and
// reaches every item relative to the running code.
#ifndef KOVRA_EFI_STUB_DATA_H
#define KOVRA_EFI_STUB_DATA_H

#include "graphics-option.h"
#include "uefi.h"

struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL;
struct cpu_state_table; // cpu-state.h

namespace efi_stub {

extern "C" {

// The device-path-from-text protocol, once it has been located.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *text_to_device_path_cache;
// The graphics request of the command line ("video=efifb:...").
extern graphics_option_record graphics_option;
// Console threshold: a message prints when its level is below it.
extern int32_t stub_log_level;
extern EFI_GUID KOVRA_EFI_DISPLAY_INFO_TABLE_GUID;
// The firmware's system table, stored first thing by the entry point.
extern EFI_SYSTEM_TABLE *stub_system_table;
extern EFI_GUID KOVRA_EFI_CPU_STATE_TABLE_GUID;
extern cpu_state_table *cpu_state_table_ptr;

// Options of the command line.
extern uint8_t opt_nokaslr;
extern uint8_t opt_flag0;
extern uint8_t opt_noinitrd;
extern uint8_t opt_nochunk;
extern uint8_t opt_novamap;
extern uint8_t opt_disable_pci_dma;

} // extern "C"

inline constexpr int32_t DEFAULT_LOG_LEVEL = 7;
inline constexpr int32_t QUIET_LOG_LEVEL = 4;
inline constexpr int32_t DEBUG_LOG_LEVEL = 10;

} // namespace efi_stub

#endif
