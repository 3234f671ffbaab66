// The decompressor's driver: decodes the payload straight into the kernel's place, and the
// fatal halt that every error of the decompressor ends in.
#include "decompressor.h"

extern "C" {

uint32_t kernel_output;
uint32_t boot_machine_id;

void output_string(const char *text)
{
	while (*text)
		output_char(*text++);
}

void halt_with_message(const char *message)
{
	output_string("\n\n");
	output_string(message);
	output_string("\n\n -- System halted");
	halt_forever();
}

void division_by_zero_trap(void)
{
	halt_with_message("Attempting division by 0!");
}

void buffer_overflow_trap(const char *)
{
	halt_with_message("detected buffer overflow");
}

void decompress_payload(uint32_t kernel_address, uint32_t heap_lo, uint32_t heap_hi,
                        uint32_t machine_type)
{
	kernel_output = kernel_address;
	heap_start = heap_lo;
	heap_end = heap_hi;
	boot_machine_id = machine_type;

	output_string("Uncompressing Kovra...");

	// The size word closes the payload; the decoder may write no more than that, so a damaged
	// stream cannot run over the memory behind the kernel (where this image may lie).
	auto *size_word =
		reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(compressed_payload_end) - 4);
	uint32_t decoded_size = size_word[0] | (size_word[1] << 8) | (size_word[2] << 16) |
	                        (static_cast<uint32_t>(size_word[3]) << 24);

	int result = xz_decompress_buffer(compressed_payload_start,
	                                  static_cast<uint32_t>(compressed_payload_end -
	                                                        compressed_payload_start),
	                                  reinterpret_cast<uint8_t *>(kernel_address), decoded_size,
	                                  halt_with_message);
	if (result != 0)
		halt_with_message("decompressor returned an error");

	output_string(" done, booting the kernel.\n");
}

}
