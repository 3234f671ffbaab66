// Console output of the EFI stub: UTF-16 to the firmware's text output, UTF-8 text converted in
// pieces, and formatted messages with log levels.
#ifndef KOVRA_EFI_CONSOLE_H
#define KOVRA_EFI_CONSOLE_H

#include "uefi/text-output.h"

// Level markers: a message format begins with the byte 0x01 and the level digit, or 'c' for a
// message without level. String literals concatenate with the text behind them, so these stay
// macros.
#define EFI_LOG_ERROR "\001" "3"
#define EFI_LOG_WARNING "\001" "4"
#define EFI_LOG_INFO "\001" "6"
#define EFI_LOG_DEBUG "\001" "7"
#define EFI_LOG_NO_LEVEL "\001" "c"

// The way to print a message of a level: the marker and the word that error, warning and debug
// texts begin with are joined here, so that they cannot drift apart. The format is a string
// literal; the arguments are checked against it like printf's.
#define STUB_ERROR(format, ...) \
	efi_stub::stub_printf(EFI_LOG_ERROR "ERROR: " format __VA_OPT__(, ) __VA_ARGS__)
#define STUB_WARNING(format, ...) \
	efi_stub::stub_printf(EFI_LOG_WARNING "WARNING: " format __VA_OPT__(, ) __VA_ARGS__)
#define STUB_INFO(format, ...) \
	efi_stub::stub_printf(EFI_LOG_INFO format __VA_OPT__(, ) __VA_ARGS__)
#define STUB_DEBUG(format, ...) \
	efi_stub::stub_printf(EFI_LOG_DEBUG "DEBUG: " format __VA_OPT__(, ) __VA_ARGS__)

namespace efi_stub {

// A UTF-16 string for the formatter's %ls, which the compiler's format check knows as wide text.
inline const wchar_t *utf16_arg(const CHAR16 *text)
{
	return reinterpret_cast<const wchar_t *>(text);
}

// Units of one piece handed to the firmware, its terminating NUL not included.
inline constexpr int CONSOLE_PIECE_UNITS = 127;

EFI_STATUS console_output_utf16(const CHAR16 *text);
// Prints UTF-8 text, each line feed as carriage return and line feed; bytes that are not valid
// UTF-8 print as the ISO 8859-1 characters of the same values.
void console_puts(const char *text);
// Formats and prints a message when its level is below stub_log_level; returns 0 when suppressed,
// -1 when cut at 255 bytes, else the bytes formatted.
int stub_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace efi_stub

#endif
