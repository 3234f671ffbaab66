// A decoding call that fails without halting in its callback: the driver halts itself.
#include <gtest/gtest.h>

#include "decompressor.h"
#include "halt-capture.h"

// The payload area of the image: a stream's first bytes, then the size word, which the driver
// reads from the four bytes before the end.
asm(".pushsection .rodata\n"
    ".globl compressed_payload_start\n"
    "compressed_payload_start:\n"
    ".byte 0xfd, '7', 'z', 'X', 'Z', 0, 0, 0\n"
    ".long 16\n"
    ".globl compressed_payload_end\n"
    "compressed_payload_end:\n"
    ".popsection\n");

extern "C" {
int xz_decompress_buffer(const uint8_t *, uint32_t, uint8_t *, uint32_t, xz_error_callback)
{
	return -1;
}
}

TEST(DriverQuietFailure, HaltsWithItsOwnMessage)
{
	reset_output();
	uint8_t kernel[16];
	EXPECT_THROW(decompress_payload(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kernel)), 0x1000,
	                                0x11000, 0),
	             Halted);
	EXPECT_EQ(captured_output(),
	          "Uncompressing Kovra...\n\ndecompressor returned an error\n\n -- System halted");
}
