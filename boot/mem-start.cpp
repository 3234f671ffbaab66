// Start of usable RAM from the device tree.
#include "decompressor.h"

extern "C" uint32_t dt_usable_mem_start(uint32_t fallback, const void *)
{
	return fallback;
}
