// UEFI variables of the fake firmware: by name and vendor GUID, with the size protocol of
// GetVariable and deletion through SetVariable.
#include "fakefw.h"

#include <algorithm>

namespace fakefw {

namespace {

// Uses the GUID's 16 raw bytes as a string, so two vendors give the same map key only when every
// byte matches.
std::string guid_key(const EFI_GUID &guid)
{
	return std::string(reinterpret_cast<const char *>(&guid), sizeof guid);
}

} // namespace

void FakeFirmware::set_variable(std::u16string_view name, const EFI_GUID &vendor,
				UINT32 attributes, std::vector<uint8_t> data)
{
	// Overwrites any entry with the same name and vendor and checks nothing, so empty data is kept
	// as a variable; the service below deletes in that case instead.
	variables_[{std::u16string(name), guid_key(vendor)}] = {attributes, std::move(data)};
}

std::optional<Variable> FakeFirmware::variable(std::u16string_view name,
					       const EFI_GUID &vendor) const
{
	auto it = variables_.find({std::u16string(name), guid_key(vendor)});
	if (it == variables_.end())
		return std::nullopt;
	return it->second;
}

EFI_STATUS FakeFirmware::get_variable(const CHAR16 *name, const EFI_GUID *vendor,
				      UINT32 *attributes, UINTN *data_size, void *data)
{
	if (!name || !vendor || !data_size)
		return EFI_INVALID_PARAMETER;
	auto it = variables_.find({std::u16string(name), guid_key(*vendor)});
	if (it == variables_.end())
		return EFI_NOT_FOUND;
	const Variable &v = it->second;
	// Size protocol: a variable of 10 bytes asked for with a 4-byte buffer sets *data_size to 10
	// and fails, so the caller can retry with enough room.
	if (*data_size < v.data.size()) {
		*data_size = v.data.size();
		return EFI_BUFFER_TOO_SMALL;
	}
	// A null buffer is accepted only for an empty variable, whose copy then moves no bytes.
	if (!data && !v.data.empty())
		return EFI_INVALID_PARAMETER;
	std::copy(v.data.begin(), v.data.end(), static_cast<uint8_t *>(data));
	*data_size = v.data.size();
	if (attributes)
		*attributes = v.attributes;
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::set_variable_service(const CHAR16 *name, const EFI_GUID *vendor,
					      UINT32 attributes, UINTN data_size, const void *data)
{
	if (!name || !*name || !vendor || (data_size && !data))
		return EFI_INVALID_PARAMETER;
	const auto key = std::make_pair(std::u16string(name), guid_key(*vendor));
	// Zero size or zero attributes deletes; deleting a variable that is not there reports
	// EFI_NOT_FOUND.
	if (data_size == 0 || attributes == 0) {
		if (!variables_.erase(key))
			return EFI_NOT_FOUND;
		return EFI_SUCCESS;
	}
	auto bytes = static_cast<const uint8_t *>(data);
	// Replaces both the attributes and the bytes of an existing entry.
	variables_[key] = {attributes, std::vector<uint8_t>(bytes, bytes + data_size)};
	return EFI_SUCCESS;
}

} // namespace fakefw
