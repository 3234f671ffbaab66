// The kernel command line from the load options of the running image, and the character
// classes of the command-line code.
#ifndef KOVRA_EFI_CMDLINE_H
#define KOVRA_EFI_CMDLINE_H

#include <stdint.h>

#include "uefi.h"

namespace efi_stub {

// The command line and its terminating NUL fit in this many bytes.
inline constexpr int COMMAND_LINE_MAX = 1024;

// Class bits of char_class_table.
enum char_class : uint8_t {
	CHAR_UPPER = 0x01,
	CHAR_LOWER = 0x02,
	CHAR_DIGIT = 0x04,
	CHAR_CONTROL = 0x08,
	CHAR_PUNCT = 0x10,
	CHAR_SPACE = 0x20,
	CHAR_HEX_LETTER = 0x40,
	CHAR_HARD_SPACE = 0x80,
};

// The classes of every byte value, read as ISO 8859-1.
struct char_class_map {
	uint8_t entry[256];

	constexpr uint8_t operator[](unsigned char c) const { return entry[c]; }
	constexpr bool has(unsigned char c, char_class bits) const { return (entry[c] & bits) != 0; }
};
extern const char_class_map char_class_table;

inline bool is_white_space(char c)
{
	return char_class_table.has(static_cast<unsigned char>(c), CHAR_SPACE);
}

// The load options as a NUL-terminated UTF-8 command line in pool memory (EfiLoaderData), cut
// at the first NUL or line feed and kept below COMMAND_LINE_MAX bytes. *size_out receives its
// size including the NUL. Returns none when the pool allocation fails.
char *load_options_to_cmdline(EFI_LOADED_IMAGE_PROTOCOL *image, int *size_out);

// Platform hook over the raw load options before the file loader scans them; nothing to do here.
void load_options_hook(void **options, uint32_t *size);

} // namespace efi_stub

#endif
