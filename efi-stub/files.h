// Files named in the load options ("dtb=...", "initrd=..."): every file after one prefix, read one
// behind the other into one block of loader-data pages.
#ifndef KOVRA_EFI_FILES_H
#define KOVRA_EFI_FILES_H

#include <stdint.h>

#include "uefi/loaded-image.h"

namespace efi_stub {

// The longest name taken from the load options, in UTF-16 units (its NUL not counted).
inline constexpr uint32_t FILE_NAME_MAX_UNITS = 255;

// The option prefixes, as UTF-16 text, and their sizes in bytes without a terminator (one copy
// per file that uses them: an inline variable would be reached through the global offset table).
constexpr CHAR16 DTB_PREFIX[] = u"dtb=";
inline constexpr uint32_t DTB_PREFIX_BYTES = sizeof DTB_PREFIX - sizeof(CHAR16);
constexpr CHAR16 INITRD_PREFIX[] = u"initrd=";
inline constexpr uint32_t INITRD_PREFIX_BYTES = sizeof INITRD_PREFIX - sizeof(CHAR16);

// Loads every file named after prefix (prefix_bytes bytes, compared byte for byte) anywhere in
// the image's raw load options, in their order, into one block of pages that lies wholly at or
// below soft_limit when that is below hard_limit and the firmware has the room, else at or below
// hard_limit. A name ends at a space, a line feed or a NUL; it is opened on the volume that it
// names as a text device path, or else on the image's own volume.
//   EFI_SUCCESS: *block_out and *total_out receive the block and the sum of the file sizes; the
//     caller frees the block with free_page_block(total, block).
//   EFI_NOT_READY: no file named, or only empty ones; both outputs receive 0.
//   EFI_INVALID_PARAMETER: an output pointer is null.
//   any other status: the failing step's, after its message; the outputs are untouched and
//     nothing stays allocated or open. A name that opens a directory is such a failure:
//     EFI_ACCESS_DENIED after "File is a directory: <name>", before anything is read.
EFI_STATUS load_files_from_option(EFI_LOADED_IMAGE_PROTOCOL *image, const CHAR16 *prefix,
				  uint32_t prefix_bytes, uint32_t soft_limit, uint32_t hard_limit,
				  uint32_t *block_out, uint32_t *total_out);

} // namespace efi_stub

#endif
