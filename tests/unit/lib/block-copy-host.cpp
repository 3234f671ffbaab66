// The block loops of lib/block-copy.S for the host: per block, eight words read, then eight
// written, as the load-multiple and store-multiple do, so overlapping moves behave the same.
#include "block-copy.h"

namespace kovra_lib_test {

namespace {

constexpr size_t block_words = copy_block_size / sizeof(uint32_t);

void move_block(uint32_t *to, const uint32_t *from)
{
	uint32_t words[block_words];
	for (size_t i = 0; i < block_words; ++i)
		words[i] = from[i];
	for (size_t i = 0; i < block_words; ++i)
		to[i] = words[i];
}

}

void copy_blocks_up(void *dest, const void *src, size_t blocks)
{
	auto *to = static_cast<uint32_t *>(dest);
	auto *from = static_cast<const uint32_t *>(src);
	for (; blocks; --blocks, to += block_words, from += block_words)
		move_block(to, from);
}

void copy_blocks_down(void *dest_end, const void *src_end, size_t blocks)
{
	auto *to = static_cast<uint32_t *>(dest_end);
	auto *from = static_cast<const uint32_t *>(src_end);
	for (; blocks; --blocks) {
		to -= block_words;
		from -= block_words;
		move_block(to, from);
	}
}

void fill_blocks(void *dest, uint32_t pattern, size_t blocks)
{
	auto *to = static_cast<uint32_t *>(dest);
	for (size_t i = 0; i < blocks * block_words; ++i)
		to[i] = pattern;
}

}
