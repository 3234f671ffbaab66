// A simple file system (a FAT volume as the firmware opens it) with files by path, and the file
// protocol of its open files. Names are compared without regard to ASCII case, '\' separates
// directories and a leading '\' is allowed; only reading is modelled. Every open file, the root
// included, is a live model until it is closed: open_files() counts them.
#ifndef KOVRA_FAKEFW_FILE_SYSTEM_H
#define KOVRA_FAKEFW_FILE_SYSTEM_H

#include <cstring>

#include "../fakefw.h"
#include "uefi/file.h"

namespace fakefw {

class FileSystem;

class File : public ProtocolModel<EFI_FILE_PROTOCOL> {
public:
	static constexpr char Open[] = "File.Open";
	static constexpr char Close[] = "File.Close";
	static constexpr char Read[] = "File.Read";
	static constexpr char GetInfo[] = "File.GetInfo";
	static constexpr char GetPosition[] = "File.GetPosition";
	static constexpr char SetPosition[] = "File.SetPosition";

	// path: empty for the root directory.
	File(FakeFirmware &fw, FileSystem &volume, std::u16string path);

	FileSystem &volume;
	std::u16string path;
	uint64_t position = 0;

private:
	EFI_STATUS open(EFI_FILE_PROTOCOL **new_handle, const CHAR16 *name, UINT64 mode,
			UINT64 attributes);
	EFI_STATUS close();
	EFI_STATUS read(UINTN *size, void *buffer);
	EFI_STATUS get_info(const EFI_GUID *type, UINTN *size, void *buffer);
	EFI_STATUS get_position(UINT64 *out);
	EFI_STATUS set_position(UINT64 to);

	FakeFirmware &fw_;
};

class FileSystem : public ProtocolModel<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL> {
public:
	static constexpr char OpenVolume[] = "FileSystem.OpenVolume";

	FileSystem(FakeFirmware &fw, std::map<std::u16string, std::vector<uint8_t>> files = {})
		: files(std::move(files)), fw_(fw)
	{
		protocol.Revision = 0x00010000;
		bind_protocol<OpenVolume, &FileSystem::open_volume>(protocol.OpenVolume);
	}

	// A file system on a new handle with the device path VenHw(vendor), like a volume that
	// the text path "VenHw(<vendor>)/\name" names.
	static FileSystem &volume(FakeFirmware &fw, const EFI_GUID &vendor,
				  std::map<std::u16string, std::vector<uint8_t>> files)
	{
		EFI_HANDLE handle = fw.create_handle();
		fw.add_device_path(handle, device_path({{HARDWARE_DEVICE_PATH, HW_VENDOR_DP,
							 vendor_node_data(vendor)}}));
		return fw.add<FileSystem>(handle, std::move(files));
	}

	// The key of a path: without leading separators, '/' as '\', ASCII letters in lower case.
	static std::u16string key(std::u16string_view path)
	{
		std::u16string k;
		for (char16_t c : path)
			k += c == u'/' ? u'\\' : (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
		return k.substr(k.find_first_not_of(u'\\') == std::u16string::npos
					? k.size()
					: k.find_first_not_of(u'\\'));
	}
	const std::vector<uint8_t> *find(std::u16string_view path) const
	{
		for (const auto &[name, bytes] : files)
			if (key(name) == key(path))
				return &bytes;
		return nullptr;
	}
	size_t open_files() const
	{
		size_t n = 0;
		for (File *f : fw_.models<File>())
			n += &f->volume == this;
		return n;
	}

	std::map<std::u16string, std::vector<uint8_t>> files;
	UINTN max_read = 0;                 // bytes one Read hands out at most (0: no limit)
	std::vector<std::u16string> opened; // the names Open was given, in order

private:
	EFI_STATUS open_volume(EFI_FILE_PROTOCOL **root)
	{
		if (!root)
			return EFI_INVALID_PARAMETER;
		*root = &fw_.add_unattached<File>(*this, u"").protocol;
		return EFI_SUCCESS;
	}

	FakeFirmware &fw_;
};

inline File::File(FakeFirmware &fw, FileSystem &volume, std::u16string path)
	: volume(volume), path(std::move(path)), fw_(fw)
{
	protocol.Revision = 0x00020000;
	bind_protocol<Open, &File::open>(protocol.Open);
	bind_protocol<Close, &File::close>(protocol.Close);
	bind_protocol<Read, &File::read>(protocol.Read);
	bind_protocol<GetInfo, &File::get_info>(protocol.GetInfo);
	bind_protocol<GetPosition, &File::get_position>(protocol.GetPosition);
	bind_protocol<SetPosition, &File::set_position>(protocol.SetPosition);
}

inline EFI_STATUS File::open(EFI_FILE_PROTOCOL **new_handle, const CHAR16 *name, UINT64 mode,
			     UINT64)
{
	if (!new_handle || !name || !path.empty())
		return EFI_INVALID_PARAMETER; // only the root directory is a directory here
	if (mode != EFI_FILE_MODE_READ)
		return EFI_WRITE_PROTECTED;
	volume.opened.emplace_back(name);
	if (!volume.find(name))
		return EFI_NOT_FOUND;
	*new_handle = &fw_.add_unattached<File>(volume, FileSystem::key(name)).protocol;
	return EFI_SUCCESS;
}

inline EFI_STATUS File::close()
{
	retired = true; // this file is gone from here on
	return EFI_SUCCESS;
}

inline EFI_STATUS File::read(UINTN *size, void *buffer)
{
	if (!size || path.empty())
		return path.empty() ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
	const std::vector<uint8_t> &bytes = *volume.find(path);
	const uint64_t left = position < bytes.size() ? bytes.size() - position : 0;
	uint64_t n = std::min<uint64_t>(*size, left);
	if (volume.max_read)
		n = std::min<uint64_t>(n, volume.max_read);
	if (n && !buffer)
		return EFI_INVALID_PARAMETER;
	if (n)
		std::memcpy(buffer, bytes.data() + position, n);
	position += n;
	*size = static_cast<UINTN>(n);
	return EFI_SUCCESS;
}

inline EFI_STATUS File::get_info(const EFI_GUID *type, UINTN *size, void *buffer)
{
	if (!type || !size)
		return EFI_INVALID_PARAMETER;
	if (!(*type == EFI_FILE_INFO_ID))
		return EFI_UNSUPPORTED;
	const std::u16string name = path.substr(path.find_last_of(u'\\') + 1);
	const UINTN needed = static_cast<UINTN>(sizeof(EFI_FILE_INFO) + (name.size() + 1) * 2);
	if (*size < needed) {
		*size = needed;
		return EFI_BUFFER_TOO_SMALL;
	}
	if (!buffer)
		return EFI_INVALID_PARAMETER;
	EFI_FILE_INFO info{};
	info.Size = needed;
	info.FileSize = path.empty() ? 0 : volume.find(path)->size();
	info.PhysicalSize = (info.FileSize + 511) / 512 * 512;
	info.Attribute = path.empty() ? EFI_FILE_DIRECTORY : 0;
	std::memcpy(buffer, &info, sizeof info);
	std::memcpy(static_cast<uint8_t *>(buffer) + sizeof info, name.c_str(),
		    (name.size() + 1) * 2);
	*size = needed;
	return EFI_SUCCESS;
}

inline EFI_STATUS File::get_position(UINT64 *out)
{
	if (!out)
		return EFI_INVALID_PARAMETER;
	*out = position;
	return EFI_SUCCESS;
}

inline EFI_STATUS File::set_position(UINT64 to)
{
	position = to;
	return EFI_SUCCESS;
}

} // namespace fakefw

#endif
