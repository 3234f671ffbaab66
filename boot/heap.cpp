// The decompressor's heap: 64 KiB above the start-up stack, handed out by bumping a pointer
// and given back as a whole when the last live block is released.
#include "decompressor.h"

extern "C" {

uint32_t heap_start;
uint32_t heap_end;
uint32_t heap_next;
int32_t heap_live_count;

void *heap_alloc(int32_t size)
{
	if (size < 0)
		return nullptr;
	uint32_t cur = heap_next ? heap_next : heap_start;
	uint32_t block = (cur + 7) & ~7u;
	// A block never takes the heap's last byte; with heap_end 0 there is no limit.  A request
	// that does not fit (or would wrap past 4 GiB) leaves the heap as it was.
	uint32_t last = heap_end - 1;
	if (block < cur || block > last || static_cast<uint32_t>(size) > last - block)
		return nullptr;
	heap_next = block + static_cast<uint32_t>(size);
	++heap_live_count;
	return reinterpret_cast<void *>(static_cast<uintptr_t>(block));
}

void heap_free(void *)
{
	if (--heap_live_count == 0)
		heap_next = heap_start;
}

}
