// The kernel's random seed from the firmware's generator, the "RandomSeed" variable and an
// earlier boot stage's seed table.
#include "random-seed.h"

#include <string.h>

#include "console.h"
#include "firmware.h"
#include "uefi/rng.h"

namespace efi_stub {

namespace {

constexpr const CHAR16 *RANDOM_SEED_VARIABLE = u"RandomSeed";

// SEED_RNG_BYTES of the raw algorithm, or of the default one where the raw one is not offered.
EFI_STATUS generator_bytes(EFI_RNG_PROTOCOL *rng, uint8_t *buffer)
{
	const EFI_RNG_ALGORITHM raw = EFI_RNG_ALGORITHM_RAW;
	EFI_STATUS status = rng->GetRNG(rng, &raw, SEED_RNG_BYTES, buffer);
	if (status == EFI_UNSUPPORTED)
		status = rng->GetRNG(rng, nullptr, SEED_RNG_BYTES, buffer);
	return status;
}

// Reads the variable (at most room bytes) into buffer and deletes it; on success *size is what
// was read. On failure the bytes it may have left are zeroed.
EFI_STATUS take_seed_variable(uint8_t *buffer, UINTN room, UINTN *size)
{
	*size = room;
	EFI_STATUS status = runtime_services()->GetVariable(
		RANDOM_SEED_VARIABLE, &KOVRA_EFI_SEED_TABLE_GUID, nullptr, size, buffer);
	// A read that claims more than the buffer held is no answer.
	if (status == EFI_SUCCESS && *size > room)
		status = EFI_BAD_BUFFER_SIZE;
	// A seed that stays behind in the variable could be used twice: only a deleted one counts.
	if (status == EFI_SUCCESS)
		status = runtime_services()->SetVariable(RANDOM_SEED_VARIABLE,
							 &KOVRA_EFI_SEED_TABLE_GUID, 0, 0, nullptr);
	if (status != EFI_SUCCESS)
		memset(buffer, 0, *size < room ? *size : room);
	return status;
}

void warn_retaining_earlier_seed(const seed_table *earlier)
{
	if (earlier)
		STUB_WARNING("Retaining bootloader-supplied seed only");
}

} // namespace

EFI_STATUS install_random_seed()
{
	EFI_RNG_PROTOCOL *rng = nullptr; // stays none when the lookup fails
	const EFI_STATUS locate_status = locate_protocol(rng);

	// The probe's status tells nothing more than the size it leaves.
	UINTN variable_size = 0;
	runtime_services()->GetVariable(RANDOM_SEED_VARIABLE, &KOVRA_EFI_SEED_TABLE_GUID, nullptr,
					&variable_size, nullptr);
	if (!rng && variable_size == 0)
		return locate_status;

	// Sums in 64 bits: a variable size near 4 GiB must not wrap the block into a small one.
	uint64_t total = variable_size + (rng ? uint64_t{SEED_RNG_BYTES} : 0);
	seed_table *earlier = find_config_table<seed_table>(KOVRA_EFI_SEED_TABLE_GUID);
	uint32_t earlier_size = earlier ? earlier->seed_size : 0; // read once
	if (earlier_size > SEED_PREVIOUS_MAX)
		earlier_size = 0; // left as it is: not copied, zeroed or freed
	total += earlier_size;
	const uint64_t needed = total + offsetof(seed_table, seed_bytes);
	const UINTN block_size = needed > UINT32_MAX ? UINT32_MAX : static_cast<UINTN>(needed);

	pool_block block;
	EFI_STATUS status = block.allocate(block_size, EfiACPIReclaimMemory);
	// A block of 4 GiB - 1 cannot hold a sum that did not fit 32 bits, whatever the firmware
	// claims.
	if (status == EFI_SUCCESS && needed > UINT32_MAX) {
		block.reset();
		status = EFI_OUT_OF_RESOURCES;
	}
	if (status != EFI_SUCCESS) {
		STUB_WARNING("Failed to allocate memory for RNG seed.\n");
		warn_retaining_earlier_seed(earlier);
		return status;
	}
	auto *table = block.as<seed_table>();
	memset(table, 0, block_size);

	uint32_t gathered = 0;
	EFI_STATUS failure = EFI_NOT_FOUND; // the last failing call's status
	if (rng) {
		status = generator_bytes(rng, table->seed_bytes);
		if (status == EFI_SUCCESS)
			gathered = SEED_RNG_BYTES;
		else
			failure = status;
	}
	if (variable_size != 0) {
		UINTN read_size;
		status = take_seed_variable(table->seed_bytes + gathered, variable_size, &read_size);
		if (status == EFI_SUCCESS)
			gathered += read_size;
		else
			failure = status;
	}

	if (gathered != 0) {
		if (earlier_size != 0) {
			memcpy(table->seed_bytes + gathered, earlier->seed_bytes, earlier_size);
			gathered += earlier_size;
		}
		table->seed_size = gathered;
		status = install_config_table(KOVRA_EFI_SEED_TABLE_GUID, table);
		if (status == EFI_SUCCESS) {
			block.release(); // the kernel's from now on
			if (earlier_size != 0) {
				memset(earlier->seed_bytes, 0, earlier_size);
				boot_services()->FreePool(earlier);
			}
			return EFI_SUCCESS;
		}
		failure = status;
	}

	memset(table, 0, block_size);
	block.reset();
	STUB_WARNING("Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
	warn_retaining_earlier_seed(earlier);
	return failure;
}

EFI_STATUS rng_get_random_bytes(uint32_t size, void *buffer)
{
	EFI_RNG_PROTOCOL *rng;
	EFI_STATUS status = locate_protocol(rng);
	if (status != EFI_SUCCESS)
		return status;
	return rng->GetRNG(rng, nullptr, size, static_cast<UINT8 *>(buffer));
}

} // namespace efi_stub
