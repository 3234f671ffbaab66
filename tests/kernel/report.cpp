// The report line: one line of key=value fields that the system tests parse; and the texts
// that go into its fields.
#include "kernel.h"

// Each field then adds itself with a leading space through key.
report_line::report_line(const board_uart &uart) : uart_(uart)
{
	puts("KOVRA-TEST");
}

void report_line::puts(const char *s)
{
	while (*s)
		put(*s++);
}

void report_line::hex_digits(uint32_t value, int digits)
{
	// Emits the given number of digits, most significant first, and drops anything above them:
	// 0x1a3 with 2 digits gives "a3".
	for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
		put("0123456789abcdef"[(value >> shift) & 0xf]);
}

void report_line::key(const char *name)
{
	put(' ');
	puts(name);
	put('=');
}

void report_line::hex(const char *name, uint32_t value)
{
	key(name);
	hex_digits(value, 8);
}

void report_line::hex64(const char *name, uint64_t value)
{
	key(name);
	hex_digits(static_cast<uint32_t>(value >> 32), 8);
	hex_digits(static_cast<uint32_t>(value), 8);
}

void report_line::text(const char *name, const char *value, size_t length)
{
	key(name);
	put('"');
	for (size_t i = 0; i < length; ++i) {
		auto c = static_cast<unsigned char>(value[i]);
		if (c == '"' || c == '\\') {
			put('\\');
			put(static_cast<char>(c));
		} else if (c < 0x20 || c >= 0x7f) {
			puts("\\x");
			hex_digits(c, 2);
		} else {
			put(static_cast<char>(c));
		}
	}
	put('"');
}

void report_line::end()
{
	puts("\r\n");
}

void text_buffer::puts(const char *s)
{
	while (*s)
		put(*s++);
}

void text_buffer::hex(uint64_t value, int digits)
{
	// Digits past the buffer's room are dropped silently by put.
	for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
		put("0123456789abcdef"[(value >> shift) & 0xf]);
}

void text_buffer::bytes(const uint8_t *data, size_t length)
{
	for (size_t i = 0; i < length; ++i)
		hex(data[i], 2);
}
