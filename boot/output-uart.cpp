// Character output of the test images: bytes go to a PL011 UART whose base address the build
// chooses (KOVRA_UART_BASE), a line feed preceded by a carriage return.
#include "decompressor.h"

namespace {

constexpr uintptr_t uart_base = KOVRA_UART_BASE;
constexpr uintptr_t uart_data = 0x00;
constexpr uintptr_t uart_flags = 0x18;
constexpr uint32_t tx_fifo_full = 1u << 5;

void put(char c)
{
	auto *flags = reinterpret_cast<volatile uint32_t *>(uart_base + uart_flags);
	auto *data = reinterpret_cast<volatile uint32_t *>(uart_base + uart_data);
	while (*flags & tx_fifo_full) {
	}
	*data = static_cast<unsigned char>(c);
}

}

extern "C" void output_char(char c)
{
	if (c == '\n')
		put('\r');
	put(c);
}
