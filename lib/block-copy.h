// The block loops of memcpy, memmove and memset (block-copy.S): 32 bytes per step, with the
// pointers word aligned and the count of blocks at least 1.
#ifndef KOVRA_LIB_BLOCK_COPY_H
#define KOVRA_LIB_BLOCK_COPY_H

#include <stddef.h>
#include <stdint.h>
#include "kovra_lib.h"

constexpr size_t copy_block_size = 32;

KOVRA_LIB_BEGIN

// Lowest block first: safe when the destination lies below an overlapping source.
void copy_blocks_up(void *dest, const void *src, size_t blocks);
// Ends of both areas given; highest block first: safe when the destination lies above.
void copy_blocks_down(void *dest_end, const void *src_end, size_t blocks);
void fill_blocks(void *dest, uint32_t pattern, size_t blocks);

KOVRA_LIB_END

#endif
