// A random seed for the kernel: bytes of the firmware's generator, of the "RandomSeed" variable
// and of an earlier boot stage's seed table, gathered into one configuration table.
#ifndef KOVRA_EFI_RANDOM_SEED_H
#define KOVRA_EFI_RANDOM_SEED_H

#include <stddef.h>
#include <stdint.h>

#include "uefi.h"

namespace efi_stub {

// The configuration table the kernel reads its seed from, and the vendor of "RandomSeed".
constexpr EFI_GUID KOVRA_EFI_SEED_TABLE_GUID{
	0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

// Bytes asked of the generator.
inline constexpr uint32_t SEED_RNG_BYTES = 32;
// The largest seed of an earlier table that is taken over.
inline constexpr uint32_t SEED_PREVIOUS_MAX = 512;

// The table (EfiACPIReclaimMemory pool): seed_size, then that many seed bytes. The block may be
// longer than seed_size covers when a source failed.
struct seed_table {
	uint32_t seed_size;
	uint8_t seed_bytes[];
};
static_assert(offsetof(seed_table, seed_bytes) == 4);

// Gathers the sources into a new seed table that replaces an earlier one. The variable is
// deleted once read, and seed bytes that are taken over or given up are zeroed. EFI_SUCCESS
// when a table was installed; the caller goes on whatever it returns.
EFI_STATUS install_random_seed();

// size bytes of the generator's default algorithm into buffer; prints nothing.
EFI_STATUS rng_get_random_bytes(uint32_t size, void *buffer);

} // namespace efi_stub

#endif
