// LoadFile2 as the firmwares offer the initrd: on a handle whose device path is the vendor media
// path of the file. Like EDK2 it wants the remaining device path that LocateDevicePath returned
// (the end node) and answers the full path with EFI_NOT_FOUND; boot_policy must be FALSE.
#ifndef KOVRA_FAKEFW_LOAD_FILE2_H
#define KOVRA_FAKEFW_LOAD_FILE2_H

#include <cstring>

#include "../fakefw.h"
#include "uefi/load-file2.h"

namespace fakefw {

class LoadFile2 : public ProtocolModel<EFI_LOAD_FILE2_PROTOCOL> {
public:
	static constexpr char LoadFile[] = "LoadFile2.LoadFile";

	LoadFile2(FakeFirmware &, std::vector<uint8_t> content) : content(std::move(content))
	{
		bind_protocol<LoadFile, &LoadFile2::load_file>(protocol.LoadFile);
	}

	// A LoadFile2 on a new handle whose device path is the vendor media node of vendor.
	static LoadFile2 &offer(FakeFirmware &fw, const EFI_GUID &vendor, std::vector<uint8_t> content)
	{
		EFI_HANDLE handle = fw.create_handle();
		fw.add_device_path(handle, device_path({{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP,
							 vendor_node_data(vendor)}}));
		return fw.add<LoadFile2>(handle, std::move(content));
	}

	std::vector<uint8_t> content;

private:
	EFI_STATUS load_file(EFI_DEVICE_PATH_PROTOCOL *file_path, BOOLEAN boot_policy,
			     UINTN *buffer_size, void *buffer)
	{
		if (!file_path || !buffer_size)
			return EFI_INVALID_PARAMETER;
		if (boot_policy)
			return EFI_UNSUPPORTED;
		if (file_path->Type != END_DEVICE_PATH_TYPE)
			return EFI_NOT_FOUND; // a path beyond the device: not a file of this one
		if (*buffer_size < content.size() || (!buffer && !content.empty())) {
			const bool too_small = *buffer_size < content.size();
			*buffer_size = static_cast<UINTN>(content.size());
			return too_small ? EFI_BUFFER_TOO_SMALL : EFI_INVALID_PARAMETER;
		}
		if (!content.empty())
			std::memcpy(buffer, content.data(), content.size());
		*buffer_size = static_cast<UINTN>(content.size());
		return EFI_SUCCESS;
	}
};

} // namespace fakefw

#endif
