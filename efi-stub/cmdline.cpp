// The kernel command line: the UTF-16 load options of the running image, measured into the TPM
// and converted to UTF-8 in pool memory.
#include "cmdline.h"

#include "console.h"
#include "firmware.h"
#include "format.h"
#include "tpm.h"

namespace efi_stub {

namespace {

struct char_class_range {
	uint8_t first;
	uint8_t last;
	uint8_t classes;
};

constexpr char_class_range char_class_ranges[] = {
	{0x00, 0x08, CHAR_CONTROL},
	{0x09, 0x0d, CHAR_CONTROL | CHAR_SPACE},
	{0x0e, 0x1f, CHAR_CONTROL},
	{0x20, 0x20, CHAR_SPACE | CHAR_HARD_SPACE},
	{0x21, 0x2f, CHAR_PUNCT},
	{0x30, 0x39, CHAR_DIGIT},
	{0x3a, 0x40, CHAR_PUNCT},
	{0x41, 0x46, CHAR_UPPER | CHAR_HEX_LETTER},
	{0x47, 0x5a, CHAR_UPPER},
	{0x5b, 0x60, CHAR_PUNCT},
	{0x61, 0x66, CHAR_LOWER | CHAR_HEX_LETTER},
	{0x67, 0x7a, CHAR_LOWER},
	{0x7b, 0x7e, CHAR_PUNCT},
	{0x7f, 0x7f, CHAR_CONTROL},
	{0x80, 0x9f, 0},
	{0xa0, 0xa0, CHAR_SPACE | CHAR_HARD_SPACE},
	{0xa1, 0xbf, CHAR_PUNCT},
	{0xc0, 0xd6, CHAR_UPPER},
	{0xd7, 0xd7, CHAR_PUNCT},
	{0xd8, 0xde, CHAR_UPPER},
	{0xdf, 0xf6, CHAR_LOWER},
	{0xf7, 0xf7, CHAR_PUNCT},
	{0xf8, 0xff, CHAR_LOWER},
};

constexpr char_class_map build_char_class_table()
{
	char_class_map map{};
	for (const char_class_range &range : char_class_ranges)
		for (unsigned c = range.first; c <= range.last; ++c)
			map.entry[c] = range.classes;
	return map;
}

// The UTF-8 size of the load options as the command line will hold them: up to the first NUL or
// line feed, and below COMMAND_LINE_MAX, cut back to the last white space outside quotes.
int command_line_bytes(const CHAR16 *options, uint32_t units)
{
	int count = 0;
	int cut = 0;
	bool in_quote = false;
	for (uint32_t i = 0; i < units; ++i) {
		CHAR16 u = options[i];
		if (u < 0x80) {
			if (u == 0 || u == u'\n')
				break;
			if (u == u'"')
				in_quote = !in_quote;
			else if (!in_quote && char_class_table.has(static_cast<unsigned char>(u), CHAR_SPACE))
				cut = count;
			count += 1;
		} else if (u < 0x800) {
			count += 2;
		} else if (is_high_surrogate(u) && i + 1 == units) {
			// The last unit: it will not be written.
		} else if (is_high_surrogate(u) && is_low_surrogate(options[i + 1])) {
			count += 4;
			++i;
		} else {
			count += 3; // a surrogate without its partner becomes U+FFFD
		}
		if (count >= COMMAND_LINE_MAX) {
			stub_printf(EFI_LOG_ERROR "ERROR: Command line is too long: truncated to %d bytes\n",
				    cut);
			return cut;
		}
	}
	return count;
}

} // namespace

constexpr char_class_map char_class_table = build_char_class_table();

char *load_options_to_cmdline(EFI_LOADED_IMAGE_PROTOCOL *image, int *size_out)
{
	const auto *options = static_cast<const CHAR16 *>(image->LoadOptions);
	const uint32_t size = image->LoadOptionsSize;
	// The raw options, all of them, before anything reads them. A size without options is not
	// measured: there is nothing at address 0 to measure.
	if (size != 0 && options)
		tpm_measure_data(reinterpret_cast<uintptr_t>(options), size,
				 measurement_event::load_options);

	const int count = options ? command_line_bytes(options, size / sizeof(CHAR16)) : 0;

	pool_block line;
	if (line.allocate(count + 1) != EFI_SUCCESS)
		return nullptr;
	// The formatter writes the same characters and stops where the count stopped.
	snprintf(line.as<char>(), count + 1, "%.*ls", count, options);
	*size_out = count + 1;
	return static_cast<char *>(line.release());
}

void load_options_hook(void **, uint32_t *) {}

} // namespace efi_stub
