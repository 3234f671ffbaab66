// A simple file system (a FAT volume as the firmware opens it) with files by path, and the file
// protocol of its open files. Names are compared without regard to ASCII case, '\' separates
// directories and a leading '\' is allowed; only reading is modelled. The directories are the
// root and every folder a file lies in: they open like files, their information has
// EFI_FILE_DIRECTORY, and each Read hands back the EFI_FILE_INFO record of their next entry, as
// the firmware's FAT driver does. Every open file, the root included, is a live model until it
// is closed: open_files() counts them, closed lists them in the order they were closed.
#ifndef KOVRA_FAKEFW_FILE_SYSTEM_H
#define KOVRA_FAKEFW_FILE_SYSTEM_H

#include <algorithm>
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
	uint64_t position = 0; // in a directory: the entry the next Read hands back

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

	// The bytes a directory's information gives as its size: one cluster.
	static constexpr uint64_t DIRECTORY_SIZE = 4096;

	// A path as the volume spells it: without leading separators, '/' as '\'.
	static std::u16string normal(std::u16string_view path)
	{
		std::u16string n;
		for (char16_t c : path)
			n += c == u'/' ? u'\\' : c;
		return n.substr(std::min(n.find_first_not_of(u'\\'), n.size()));
	}
	// The key of a path: its normal form with ASCII letters in lower case.
	static std::u16string key(std::u16string_view path)
	{
		std::u16string k = normal(path);
		for (char16_t &c : k)
			c = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
		return k;
	}
	const std::vector<uint8_t> *find(std::u16string_view path) const
	{
		for (const auto &[name, bytes] : files)
			if (key(name) == key(path))
				return &bytes;
		return nullptr;
	}
	// The root, or a folder that some file lies in.
	bool is_directory(std::u16string_view path) const
	{
		const std::u16string k = key(path);
		if (k.empty())
			return true;
		for (const auto &[name, bytes] : files)
			if (key(name).rfind(k + u'\\', 0) == 0)
				return true;
		return false;
	}
	// The paths of what lies directly in the directory path, files and folders, in order.
	std::vector<std::u16string> entries(std::u16string_view path) const
	{
		const std::u16string k = key(path);
		const size_t skip = k.empty() ? 0 : k.size() + 1;
		std::vector<std::u16string> found;
		for (const auto &[name, bytes] : files) {
			const std::u16string n = normal(name);
			if (!k.empty() && key(name).rfind(k + u'\\', 0) != 0)
				continue;
			const std::u16string entry = n.substr(0, n.find(u'\\', skip));
			bool seen = false;
			for (const std::u16string &e : found)
				seen |= key(e) == key(entry);
			if (!seen)
				found.push_back(entry);
		}
		return found;
	}
	// GetInfo's record of path: the header, then the last part of the name with its NUL.
	std::vector<uint8_t> info_record(std::u16string_view path) const
	{
		const std::u16string n = normal(path);
		const std::u16string name = n.substr(n.find_last_of(u'\\') + 1);
		std::vector<uint8_t> record(sizeof(EFI_FILE_INFO) + (name.size() + 1) * 2);
		EFI_FILE_INFO info{};
		info.Size = record.size();
		const bool directory = is_directory(path);
		info.FileSize = directory ? DIRECTORY_SIZE : find(path)->size();
		info.PhysicalSize = (info.FileSize + 511) / 512 * 512;
		info.Attribute = directory ? EFI_FILE_DIRECTORY : 0;
		std::memcpy(record.data(), &info, sizeof info);
		std::memcpy(record.data() + sizeof info, name.c_str(), (name.size() + 1) * 2);
		return record;
	}
	size_t open_files() const
	{
		size_t n = 0;
		for (File *f : fw_.models<File>())
			n += &f->volume == this;
		return n;
	}

	std::map<std::u16string, std::vector<uint8_t>> files;
	UINTN max_read = 0;                 // bytes one Read of a file hands out at most (0: no limit)
	std::vector<std::u16string> opened; // the names Open was given, in order
	std::vector<std::u16string> closed; // the keys of the files closed, in order (the root: "\\")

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
		return EFI_INVALID_PARAMETER; // names are opened from the root only here
	if (mode != EFI_FILE_MODE_READ)
		return EFI_WRITE_PROTECTED;
	volume.opened.emplace_back(name);
	if (!volume.find(name) && !volume.is_directory(name))
		return EFI_NOT_FOUND;
	*new_handle = &fw_.add_unattached<File>(volume, FileSystem::key(name)).protocol;
	return EFI_SUCCESS;
}

inline EFI_STATUS File::close()
{
	retired = true; // this file is gone from here on
	volume.closed.push_back(path.empty() ? u"\\" : path);
	return EFI_SUCCESS;
}

inline EFI_STATUS File::read(UINTN *size, void *buffer)
{
	if (!size)
		return EFI_INVALID_PARAMETER;
	if (volume.is_directory(path)) {
		// One entry's record per Read, none once every entry has been handed back; a
		// buffer too small for the record gets its size and keeps the position.
		const std::vector<std::u16string> entries = volume.entries(path);
		if (position >= entries.size()) {
			*size = 0;
			return EFI_SUCCESS;
		}
		const std::vector<uint8_t> record = volume.info_record(entries[position]);
		if (*size < record.size()) {
			*size = static_cast<UINTN>(record.size());
			return EFI_BUFFER_TOO_SMALL;
		}
		if (!buffer)
			return EFI_INVALID_PARAMETER;
		std::memcpy(buffer, record.data(), record.size());
		*size = static_cast<UINTN>(record.size());
		++position;
		return EFI_SUCCESS;
	}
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
	const std::vector<uint8_t> record = volume.info_record(path);
	const UINTN needed = static_cast<UINTN>(record.size());
	if (*size < needed) {
		*size = needed;
		return EFI_BUFFER_TOO_SMALL;
	}
	if (!buffer)
		return EFI_INVALID_PARAMETER;
	std::memcpy(buffer, record.data(), record.size());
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
