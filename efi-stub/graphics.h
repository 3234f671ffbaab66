// Graphics output for the kernel: the adapter, its mode as the command line asks, and the
// display information block filled from the mode in force.
#ifndef KOVRA_EFI_GRAPHICS_H
#define KOVRA_EFI_GRAPHICS_H

#include <stdint.h>

#include "display-info.h"
#include "uefi/graphics-output.h"
#include "uefi/text-input.h"

namespace efi_stub {

// The key wait of the mode list, in microseconds.
inline constexpr uint32_t MODE_LIST_WAIT_MICROSECONDS = 10'000'000;

// The mode numbers a walk over the modes (the list, "auto", a resolution) looks at: no real
// adapter has that many modes, so a mode count beyond it is the firmware's fault, and a walk up
// to such a count could query for hours.
inline constexpr uint32_t MODE_WALK_LIMIT = 1024;

// Chooses an adapter among the handles_size bytes of protocol_guid handles, carries out the
// request in graphics_option and fills block from the resulting mode. EFI_SUCCESS once an
// adapter was chosen (whatever became of the request); else the block is left untouched and
// the status says why: the handle buffer's allocation or LocateHandle failed, no adapter has
// a usable current mode (EFI_NOT_FOUND), or the mode in force after the request is not one the
// block can describe (EFI_DEVICE_ERROR).
EFI_STATUS setup_graphics_output(display_info_block *block, const EFI_GUID *protocol_guid,
				 UINTN handles_size);

// Waits up to microseconds for a key on ConIn and reads it into *key: EFI_SUCCESS with a key,
// EFI_TIMEOUT when the time ran out first, EFI_UNSUPPORTED without console input, else the
// first failing firmware call's status. The timer event is closed on every path.
EFI_STATUS wait_for_key_timeout(uint32_t microseconds, EFI_INPUT_KEY *key);

// Bits per pixel: 32 for every format but PixelBitMask, whose figure is the span of its four
// masks together (gaps counted; 0 without any bit).
uint8_t pixel_depth(uint32_t pixel_format, EFI_PIXEL_BITMASK masks);

// The graphics step of the boot: when the firmware has graphics output, a display information
// block installed and filled for the kernel; none when there is no adapter or the set-up
// failed (the block is then gone again). Prints nothing of its own.
display_info_block *install_display_info();

} // namespace efi_stub

#endif
