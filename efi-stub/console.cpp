// Console output through the firmware's text output protocol. Nothing here allocates, so a
// message can still be printed after an allocation failed.
#include "console.h"

#include <stdarg.h>

#include "firmware.h"
#include "format.h"
#include "text.h"

namespace efi_stub {

namespace {

// Room of the conversion buffer: a piece of at most 127 units and its NUL.
constexpr int CONVERSION_BUFFER_UNITS = 130;
// A piece is sent once it holds this many units; one character adds at most two more.
constexpr int PIECE_FLUSH_UNITS = CONSOLE_PIECE_UNITS - 1;
constexpr int MESSAGE_BUFFER_BYTES = 256;

constexpr char MESSAGE_PREFIX[] = "EFI stub: ";
constexpr char TRUNCATED_NOTE[] = "[Message truncated]\n";

} // namespace

EFI_STATUS console_output_utf16(const CHAR16 *text)
{
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = system_table()->ConOut;
	return out->OutputString(out, text);
}

void console_puts(const char *text)
{
	CHAR16 buffer[CONVERSION_BUFFER_UNITS];
	int pos = 0;
	auto *p = reinterpret_cast<const unsigned char *>(text);
	while (*p) {
		if (*p == '\n')
			buffer[pos++] = u'\r';
		char32_t value;
		int taken = decode_utf8(p, &value);
		if (taken == 0) {
			buffer[pos++] = *p++; // shown as the ISO 8859-1 character of that byte
		} else {
			p += taken;
			pos += encode_utf16(value, buffer + pos);
		}
		if (pos >= PIECE_FLUSH_UNITS || *p == 0) {
			buffer[pos] = 0;
			console_output_utf16(buffer);
			pos = 0;
		}
	}
}

int stub_printf(const char *format, ...)
{
	const bool marked = format[0] == '\001';
	const bool has_level = marked && format[1] >= '0' && format[1] <= '7';
	const int level = has_level ? format[1] - '0' : -1;
	if (level >= stub_log_level)
		return 0;
	if (has_level)
		console_puts(MESSAGE_PREFIX);
	const char *text = has_level || (marked && format[1] == 'c') ? format + 2 : format;

	char message[MESSAGE_BUFFER_BYTES];
	va_list args;
	va_start(args, format);
	int n = vsnprintf(message, sizeof message, text, args);
	va_end(args);
	console_puts(message);
	if (static_cast<unsigned>(n) > sizeof message - 1) {
		console_puts(TRUNCATED_NOTE);
		return -1;
	}
	return n;
}

} // namespace efi_stub
