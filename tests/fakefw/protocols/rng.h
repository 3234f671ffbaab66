// The random number generator: the algorithms it offers (the raw one among them by default) and
// bytes from a counter, so that tests can tell them apart.
#ifndef KOVRA_FAKEFW_RNG_H
#define KOVRA_FAKEFW_RNG_H

#include "../fakefw.h"
#include "uefi/rng.h"

namespace fakefw {

class Rng : public ProtocolModel<EFI_RNG_PROTOCOL> {
public:
	static constexpr char GetInfo[] = "Rng.GetInfo";
	static constexpr char GetRNG[] = "Rng.GetRNG";

	explicit Rng(FakeFirmware &, std::vector<EFI_GUID> algorithms = {EFI_RNG_ALGORITHM_RAW})
		: algorithms(std::move(algorithms))
	{
		bind_protocol<GetInfo, &Rng::get_info>(protocol.GetInfo);
		bind_protocol<GetRNG, &Rng::get_rng>(protocol.GetRNG);
	}

	std::vector<EFI_GUID> algorithms; // the first is the default
	uint8_t next_byte = 0x10;         // the bytes handed out count up from here

private:
	EFI_STATUS get_info(UINTN *list_size, EFI_RNG_ALGORITHM *list)
	{
		if (!list_size)
			return EFI_INVALID_PARAMETER;
		const UINTN needed = static_cast<UINTN>(algorithms.size() * sizeof(EFI_GUID));
		if (*list_size < needed) {
			*list_size = needed;
			return EFI_BUFFER_TOO_SMALL;
		}
		if (!list)
			return EFI_INVALID_PARAMETER;
		std::copy(algorithms.begin(), algorithms.end(), list);
		*list_size = needed;
		return EFI_SUCCESS;
	}
	EFI_STATUS get_rng(const EFI_RNG_ALGORITHM *algorithm, UINTN length, UINT8 *value)
	{
		if (!value || length == 0)
			return EFI_INVALID_PARAMETER;
		if (algorithms.empty())
			return EFI_DEVICE_ERROR;
		if (algorithm && std::find(algorithms.begin(), algorithms.end(), *algorithm) ==
					 algorithms.end())
			return EFI_UNSUPPORTED;
		for (UINTN i = 0; i < length; ++i)
			value[i] = next_byte++;
		return EFI_SUCCESS;
	}
};

} // namespace fakefw

#endif
