// Interfaces of the decompressor's compiled core: driver, fatal halt, heap, XZ decoding call
// and character output (the RAM-start check has its own header, mem-start.h).
#ifndef KOVRA_DECOMPRESSOR_H
#define KOVRA_DECOMPRESSOR_H

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Driver (called once by the start-up code, after the GOT fix-up and the BSS clear).
void decompress_payload(uint32_t kernel_address, uint32_t heap_start, uint32_t heap_end,
                        uint32_t machine_type);

[[noreturn]] void halt_with_message(const char *message);
[[noreturn]] void division_by_zero_trap(void);
[[noreturn]] void buffer_overflow_trap(const char *routine);
// The endless loop at the end of every fatal error.
[[noreturn]] void halt_forever(void);

void output_string(const char *text);
void output_char(char c);

// Globals of the driver.
extern uint32_t kernel_output;
extern uint32_t boot_machine_id;

// The payload: the XZ stream followed by the little-endian decompressed-size word.
extern const uint8_t compressed_payload_start[];
extern const uint8_t compressed_payload_end[];

// Heap.
extern uint32_t heap_start;
extern uint32_t heap_end;
extern uint32_t heap_next;
extern int32_t heap_live_count;
void *heap_alloc(int32_t size);
void heap_free(void *block);

// One-call XZ decoding of [in, in + in_size) to out, writing at most out_limit bytes.
// Returns 0 when the stream was decoded completely, -1 after calling error with a message.
typedef void (*xz_error_callback)(const char *message);
int xz_decompress_buffer(const uint8_t *in, uint32_t in_size, uint8_t *out, uint32_t out_limit,
                         xz_error_callback error);

}

#endif
