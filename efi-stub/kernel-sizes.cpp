// The kernel sizes of kernel-sizes.h, read from the running image (image build only).
#include "kernel-sizes.h"

// Both are in the image itself and bound inside it, so they are reached relative to this code.
extern "C" const uint8_t decompressed_size_word[4]; // behind the payload, not aligned
extern "C" const uint32_t image_ext_table[];        // boot/start.S

namespace efi_stub {

namespace {
// The "KLSZ" record at the start of the extension table: word count, tag, size-word offset,
// kernel BSS size, ...
constexpr int KLSZ_KERNEL_BSS_SIZE = 3;
} // namespace

uint32_t kernel_decoded_size()
{
	const uint8_t *word = decompressed_size_word;
	return word[0] | (word[1] << 8) | (word[2] << 16) | (uint32_t(word[3]) << 24);
}

uint32_t kernel_bss_size_of_image()
{
	return image_ext_table[KLSZ_KERNEL_BSS_SIZE];
}

} // namespace efi_stub
