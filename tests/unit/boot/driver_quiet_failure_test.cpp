// A decoding call that fails without halting in its callback: the driver halts itself.
#include <gtest/gtest.h>

#include "decompressor.h"
#include "halt-capture.h"

extern "C" {
const uint8_t compressed_payload_start[8] = {0xfd, '7', 'z', 'X', 'Z', 0, 0, 0};
const uint8_t compressed_payload_end[1] = {0};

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
