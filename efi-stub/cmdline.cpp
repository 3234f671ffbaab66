// The kernel command line: the UTF-16 load options of the running image, measured into the TPM
// and converted to UTF-8 in pool memory.
#include "cmdline.h"

#include "console.h"
#include "firmware.h"
#include "format.h"
#include "text.h"
#include "tpm.h"

namespace efi_stub {

namespace {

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
			else if (!in_quote && is_white_space(static_cast<char>(u)))
				cut = count;
			count += 1;
		} else if (is_high_surrogate(u) && i + 1 == units) {
			// The last unit: it will not be written.
		} else {
			const utf16_char c = utf16_char_at(u, i + 1 < units ? options[i + 1] : 0);
			count += utf8_length(c.code_point);
			i += c.units - 1;
		}
		if (count >= COMMAND_LINE_MAX) {
			STUB_ERROR("Command line is too long: truncated to %d bytes\n", cut);
			return cut;
		}
	}
	return count;
}

} // namespace

char *load_options_to_cmdline(EFI_LOADED_IMAGE_PROTOCOL *image, int *size_out)
{
	const auto *options = static_cast<const CHAR16 *>(image->LoadOptions);
	const uint32_t size = image->LoadOptionsSize;
	// The raw options, all of them, before anything reads them. A size without options is not
	// measured: there is nothing at address 0 to measure.
	if (size != 0 && options)
		tpm_measure_data(address_of(options), size, measurement_event::LOAD_OPTIONS);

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
