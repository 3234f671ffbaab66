// Console output through the firmware's text output protocol. Nothing here allocates, so a
// message can still be printed after an allocation failed.
#include "console.h"

#include <stdarg.h>

#include "firmware.h"
#include "format.h"

namespace efi_stub {

namespace {

// Room of the conversion buffer: a piece of at most 127 units and its NUL.
constexpr int conversion_buffer_units = 130;
// A piece is sent once it holds this many units; one character adds at most two more.
constexpr int piece_flush_units = console_piece_units - 1;
constexpr int message_buffer_bytes = 256;

constexpr char prefix[] = "EFI stub: ";
constexpr char truncated[] = "[Message truncated]\n";

int leading_ones(unsigned char byte)
{
	int n = 0;
	for (; n < 8 && (byte & (0x80 >> n)); ++n) {
	}
	return n;
}

// Decodes one UTF-8 sequence at text into *value; returns the bytes it takes, or 0 when the
// bytes there are not a valid, shortest-form sequence of 2 to 4 bytes outside the surrogates.
int decode_utf8(const unsigned char *text, char32_t *value)
{
	int n = leading_ones(text[0]);
	if (n < 2 || n > 4)
		return 0;
	char32_t v = text[0] & (0x7f >> n);
	for (int i = 1; i < n; ++i) {
		if ((text[i] & 0xc0) != 0x80) // a NUL fails here too: never past the terminator
			return 0;
		v = (v << 6) | (text[i] & 0x3f);
	}
	if (v >= 0x110000 || is_surrogate(v))
		return 0;
	int continuation_bytes = (v >= 0x80) + (v >= 0x800) + (v >= 0x10000);
	if (continuation_bytes != n - 1)
		return 0;
	*value = v;
	return n;
}

} // namespace

EFI_STATUS console_output_utf16(const CHAR16 *text)
{
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = system_table()->ConOut;
	return out->OutputString(out, text);
}

void console_puts(const char *text)
{
	CHAR16 buffer[conversion_buffer_units];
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
			if (value < 0x10000) {
				buffer[pos++] = static_cast<CHAR16>(value);
			} else {
				value -= 0x10000;
				buffer[pos++] = static_cast<CHAR16>(0xd800 + (value >> 10));
				buffer[pos++] = static_cast<CHAR16>(0xdc00 + (value & 0x3ff));
			}
		}
		if (pos >= piece_flush_units || *p == 0) {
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
		console_puts(prefix);
	const char *text = has_level || (marked && format[1] == 'c') ? format + 2 : format;

	char message[message_buffer_bytes];
	va_list args;
	va_start(args, format);
	int n = vsnprintf(message, sizeof message, text, args);
	va_end(args);
	console_puts(message);
	if (static_cast<unsigned>(n) > sizeof message - 1) {
		console_puts(truncated);
		return -1;
	}
	return n;
}

} // namespace efi_stub
