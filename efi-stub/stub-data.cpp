// The EFI stub's static data with its values at load, in this order in the data section (the
// file is built without top-level reordering).
#include "stub-data.h"

namespace efi_stub {

extern "C" {

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *text_to_device_path_cache = nullptr;
graphics_option_record graphics_option = {};
int32_t stub_log_level = DEFAULT_LOG_LEVEL;
EFI_GUID KOVRA_EFI_DISPLAY_INFO_TABLE_GUID = {
	0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};
EFI_SYSTEM_TABLE *stub_system_table = nullptr;
EFI_GUID KOVRA_EFI_CPU_STATE_TABLE_GUID = {
	0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};
cpu_state_table *cpu_state_table_ptr = nullptr;
uint8_t opt_nokaslr = 1;
uint8_t opt_flag0 = 0;
uint8_t opt_noinitrd = 0;
uint8_t opt_nochunk = 0;
uint8_t opt_novamap = 0;
uint8_t opt_disable_pci_dma = 0;

} // extern "C"

} // namespace efi_stub
