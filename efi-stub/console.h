// Console output of the EFI stub: UTF-16 to the firmware's text output, UTF-8 text converted in
// pieces, and formatted messages with log levels.
#ifndef KOVRA_EFI_CONSOLE_H
#define KOVRA_EFI_CONSOLE_H

#include "uefi.h"

// Level markers: a message format begins with the byte 0x01 and the level digit, or 'c' for a
// message without level. String literals concatenate with the text behind them, so these stay
// macros.
#define EFI_LOG_ERROR "\001" "3"
#define EFI_LOG_WARNING "\001" "4"
#define EFI_LOG_INFO "\001" "6"
#define EFI_LOG_DEBUG "\001" "7"
#define EFI_LOG_NO_LEVEL "\001" "c"

namespace efi_stub {

// Units of one piece handed to the firmware, its terminating NUL not included.
inline constexpr int console_piece_units = 127;

EFI_STATUS console_output_utf16(const CHAR16 *text);
// Prints UTF-8 text, each line feed as carriage return and line feed; bytes that are not valid
// UTF-8 print as the ISO 8859-1 characters of the same values.
void console_puts(const char *text);
// Formats and prints a message when its level is below stub_log_level; returns 0 when suppressed,
// -1 when cut at 255 bytes, else the bytes formatted.
int stub_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace efi_stub

#endif
