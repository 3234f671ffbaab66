// The XZ decoding call over XZ Embedded in single-call mode: the output buffer is the
// dictionary, and the decoder's state blocks come from the decompressor's heap.
extern "C" {
#include "xz.h"
}
#include "decompressor.h"

namespace {

const char *message_for(enum xz_ret result)
{
	switch (result) {
	case XZ_MEM_ERROR:
		return "XZ decompressor ran out of memory";
	case XZ_FORMAT_ERROR:
		return "Input is not in the XZ format (wrong magic bytes)";
	case XZ_OPTIONS_ERROR:
		return "Input was encoded with settings that are not supported by this XZ decoder";
	case XZ_DATA_ERROR:
	case XZ_BUF_ERROR:
		return "XZ-compressed data is corrupt";
	default:
		return "Bug in the XZ decompressor";
	}
}

}

extern "C" int xz_decompress_buffer(const uint8_t *in, uint32_t in_size, uint8_t *out,
                                    uint32_t out_limit, xz_error_callback error)
{
	xz_crc32_init();

	struct xz_dec *decoder = xz_dec_init(XZ_SINGLE, 0);
	if (!decoder) {
		error("XZ decompressor ran out of memory");
		return -1;
	}

	struct xz_buf buffers;
	buffers.in = in;
	buffers.in_pos = 0;
	buffers.in_size = in_size;
	buffers.out = out;
	buffers.out_pos = 0;
	buffers.out_size = out_limit;

	enum xz_ret result = xz_dec_run(decoder, &buffers);
	xz_dec_end(decoder);

	if (result == XZ_STREAM_END)
		return 0;
	error(message_for(result));
	return -1;
}
