// The display information block the EFI stub hands over: its 64 bytes go into the report as
// hexadecimal pairs, and a test pattern is drawn into the frame buffer it describes, so that a
// picture of the screen shows whether base, line length, size and colour layout are right.
#include "kernel.h"

bool hold_after_report;

namespace {

// The fields of the block that the drawing uses, at their offsets (little endian, unaligned).
struct display {
	uint32_t width, height, depth, base, base_high, line_length;
	uint8_t red_size, red_position, green_size, green_position, blue_size, blue_position;

	explicit display(const uint8_t *b)
		: width(le16(b + 0x12)), height(le16(b + 0x14)), depth(le16(b + 0x16)),
		  base(le32(b + 0x18)), base_high(le32(b + 0x3a)), line_length(le16(b + 0x24)),
		  red_size(b[0x26]), red_position(b[0x27]), green_size(b[0x28]),
		  green_position(b[0x29]), blue_size(b[0x2a]), blue_position(b[0x2b])
	{
	}

	static uint32_t channel(uint8_t size, uint8_t position)
	{
		return size >= 32 ? 0xffffffffu : ((1u << size) - 1) << position;
	}
	uint32_t red() const { return channel(red_size, red_position); }
	uint32_t green() const { return channel(green_size, green_position); }
	uint32_t blue() const { return channel(blue_size, blue_position); }

	// A square of side pixels with its top left corner at (x, y), every pixel value.
	void square(uint32_t x, uint32_t y, uint32_t side, uint32_t value) const
	{
		const uint32_t bytes = depth >> 3;
		for (uint32_t row = y; row < y + side; ++row) {
			auto *pixel = reinterpret_cast<volatile uint8_t *>(base + row * line_length +
									   x * bytes);
			for (uint32_t column = 0; column < side; ++column)
				for (uint32_t b = 0; b < bytes; ++b)
					*pixel++ = static_cast<uint8_t>(value >> (8 * b));
		}
	}
};

constexpr uint32_t side = 40;

char block_text[128];

}

void note_boot_arguments(const char *args, size_t length)
{
	static const char word[] = "kovra-test.hold";
	const size_t word_length = sizeof word - 1;
	for (size_t at = 0; at + word_length <= length; ++at) {
		size_t i = 0;
		while (i < word_length && args[at + i] == word[i])
			++i;
		if (i == word_length)
			hold_after_report = true;
	}
}

// Red, green and blue squares of 40 pixels from (40, 40) at steps of 80 pixels, and a white one
// in the bottom right corner, when the frame buffer lies below 4 GiB and has whole bytes per
// pixel.
void report_display_info(report_line &line, const uint8_t *block)
{
	text_buffer text(block_text, sizeof block_text);
	text.bytes(block, 64);
	line.text("display_info", block_text, text.length());

	const display d(block);
	if (d.base_high || d.depth % 8 || !d.depth || d.depth > 32 || d.width < 4 * side ||
	    d.height < 2 * side)
		return;
	d.square(side, side, side, d.red());
	d.square(3 * side, side, side, d.green());
	d.square(5 * side, side, side, d.blue());
	d.square(d.width - side, d.height - side, side, d.red() | d.green() | d.blue());
}

void hold(const board_uart &uart)
{
	for (const char *p = "KOVRA-TEST-HOLD\n"; *p; ++p)
		uart.put(*p);
	for (;;)
		asm volatile("" ::: "memory");
}
