/* CRC32 (IEEE 802.3, reflected) for the XZ decoder's integrity check; the table is built at
 * run time into the decompressor's BSS. */
#include "xz_private.h"

uint32_t xz_crc32_table[256];

void xz_crc32_init(void)
{
	for (uint32_t i = 0; i < 256; ++i) {
		uint32_t r = i;
		for (int j = 0; j < 8; ++j)
			r = (r >> 1) ^ (0xedb88320u & (0u - (r & 1)));
		xz_crc32_table[i] = r;
	}
}

uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc)
{
	crc = ~crc;
	while (size != 0) {
		crc = xz_crc32_table[*buf++ ^ (crc & 0xff)] ^ (crc >> 8);
		--size;
	}
	return ~crc;
}
