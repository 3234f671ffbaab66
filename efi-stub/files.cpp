// Files named in the load options: the names found in the raw UTF-16 options, each opened on the
// volume its text device path names or on the image's own volume, and all of them read one
// behind the other into one block of pages.
#include "files.h"

#include <string.h>

#include "cmdline.h"
#include "console.h"
#include "firmware.h"
#include "memory-map.h"
#include "stub-data.h"
#include "uefi/device-path.h"
#include "uefi/file.h"

namespace efi_stub {

namespace {

// GetInfo's record, whose name area first holds the name that is opened: GetInfo gets the whole
// record and overwrites the name with the file's own.
struct file_info_buffer {
	EFI_FILE_INFO info;
	CHAR16 name[FILE_NAME_MAX_UNITS + 1];
};
static_assert(sizeof(file_info_buffer) == 0x250);

// The part of the load options not searched yet.
struct option_text {
	const CHAR16 *units;
	uint32_t length;

	// Stores the name behind the next occurrence of prefix, NUL-terminated, and moves past
	// it; false when no occurrence with a unit behind it remains.
	bool next_name(const CHAR16 *prefix, uint32_t prefix_bytes, CHAR16 *name);
};

bool option_text::next_name(const CHAR16 *prefix, uint32_t prefix_bytes, CHAR16 *name)
{
	const uint32_t prefix_units = prefix_bytes / sizeof(CHAR16);
	uint32_t i = prefix_units;
	while (i < length && memcmp(&units[i - prefix_units], prefix, prefix_bytes) != 0)
		++i;
	if (i >= length)
		return false;

	while (i < length && (units[i] == u'/' || units[i] == u'\\'))
		++i;
	uint32_t taken = 0;
	while (i < length && taken < FILE_NAME_MAX_UNITS) {
		const CHAR16 unit = units[i++];
		if (unit == 0 || unit == u'\n' || unit == u' ')
			break;
		name[taken++] = unit;
	}
	name[taken] = 0;
	units += i;
	length -= i;
	return true;
}

// An open file or volume root, closed when its owner goes out of scope.
class open_file {
public:
	open_file() = default;
	open_file(const open_file &) = delete;
	open_file &operator=(const open_file &) = delete;
	~open_file()
	{
		if (file_)
			file_->Close(file_);
	}

	// Takes what an open call handed back; a success without a file is a failure.
	EFI_STATUS adopt(EFI_STATUS status, EFI_FILE_PROTOCOL *file)
	{
		if (status != EFI_SUCCESS)
			return status;
		if (!file)
			return EFI_LOAD_ERROR;
		file_ = file;
		return EFI_SUCCESS;
	}

	EFI_FILE_PROTOCOL *operator->() const { return file_; }
	EFI_FILE_PROTOCOL *get() const { return file_; }

private:
	EFI_FILE_PROTOCOL *file_ = nullptr;
};

EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs, open_file &root)
{
	EFI_FILE_PROTOCOL *opened = nullptr;
	EFI_STATUS status = fs->OpenVolume(fs, &opened);
	status = root.adopt(status, opened);
	if (status != EFI_SUCCESS)
		STUB_ERROR("Failed to open volume\n");
	return status;
}

// The volume of the device at the head of path; name becomes the file path behind the device.
// EFI_NOT_FOUND when no file system owns the device.
EFI_STATUS open_volume_of_path(EFI_DEVICE_PATH_PROTOCOL *path, CHAR16 *name, open_file &root)
{
	EFI_HANDLE device = nullptr;
	EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
	if (!path ||
	    locate_device_path<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(path, device) != EFI_SUCCESS ||
	    !path || handle_protocol(device, fs) != EFI_SUCCESS)
		return EFI_NOT_FOUND;

	// A node too short for its own header is no file-path node: its text would be read from
	// past its end.
	const uint32_t node_length = device_path_node_length(*path);
	if (path->Type != MEDIA_DEVICE_PATH || path->SubType != MEDIA_FILEPATH_DP ||
	    node_length < sizeof *path) {
		STUB_WARNING("Unexpected device path node type: (%x, %x)\n", unsigned{path->Type},
			     unsigned{path->SubType});
		return EFI_LOAD_ERROR;
	}
	// The node's text replaces the name, cut to the name area.
	constexpr uint32_t NAME_AREA_BYTES = sizeof(file_info_buffer::name);
	const uint32_t text_bytes = node_length - sizeof *path > NAME_AREA_BYTES
					    ? NAME_AREA_BYTES
					    : node_length - sizeof *path;
	memcpy(name, path + 1, text_bytes);
	const uint32_t text_units = text_bytes / sizeof(CHAR16);
	name[text_units < FILE_NAME_MAX_UNITS ? text_units : FILE_NAME_MAX_UNITS] = 0;
	return open_volume(fs, root);
}

// The volume that name names as a text device path. EFI_NOT_FOUND or EFI_UNSUPPORTED: the name
// is no such path here, and the file is to be opened on the image's own volume.
EFI_STATUS open_named_volume(CHAR16 *name, open_file &root)
{
	EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *converter = text_to_device_path_cache;
	if (!converter) {
		converter = locate_protocol<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL>();
		if (!converter)
			return EFI_UNSUPPORTED;
		text_to_device_path_cache = converter;
	}
	EFI_DEVICE_PATH_PROTOCOL *path = converter->ConvertTextToDevicePath(name);
	const EFI_STATUS status = open_volume_of_path(path, name, root);
	if (path)
		boot_services()->FreePool(path);
	return status;
}

EFI_STATUS open_image_volume(EFI_LOADED_IMAGE_PROTOCOL *image, open_file &root)
{
	EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
	const EFI_STATUS status = handle_protocol(image->DeviceHandle, fs);
	if (status != EFI_SUCCESS) {
		STUB_ERROR("Failed to handle fs_proto\n");
		return status;
	}
	return open_volume(fs, root);
}

// Makes block hold new_total bytes: a fresh block with the first total bytes copied over, below
// soft_limit when it lies under hard_limit and has the room, else below hard_limit.
EFI_STATUS grow_block(page_block &block, uint32_t total, uint32_t new_total, uint32_t soft_limit,
		      uint32_t hard_limit)
{
	uint32_t address = 0;
	EFI_STATUS status;
	if (soft_limit < hard_limit) {
		status = allocate_pages_below(new_total, &address, soft_limit);
		if (status == EFI_OUT_OF_RESOURCES)
			status = allocate_pages_below(new_total, &address, hard_limit);
	} else {
		status = allocate_pages_below(new_total, &address, hard_limit);
	}
	if (status != EFI_SUCCESS)
		return status;
	if (total)
		memcpy(pointer_at(address), block.as<void>(), total);
	block.adopt(address, pages_for(new_total)); // the old block is given back
	return EFI_SUCCESS;
}

// Opens the file of name (as taken from the load options) and appends its bytes to block, which
// holds total bytes so far; total grows on success. info is the work record, whose name area
// receives the name. The file and its volume are closed before the return, in that order.
EFI_STATUS load_file(EFI_LOADED_IMAGE_PROTOCOL *image, const CHAR16 *name, file_info_buffer &info,
		     uint32_t soft_limit, uint32_t hard_limit, page_block &block, uint32_t &total)
{
	memcpy(info.name, name, sizeof info.name);
	open_file root;
	open_file file;
	EFI_STATUS status = open_named_volume(info.name, root);
	if (status == EFI_NOT_FOUND || status == EFI_UNSUPPORTED)
		status = open_image_volume(image, root);
	if (status != EFI_SUCCESS)
		return status;

	for (CHAR16 *unit = info.name; *unit; ++unit)
		if (*unit == u'/')
			*unit = u'\\';
	EFI_FILE_PROTOCOL *opened = nullptr;
	status = root->Open(root.get(), &opened, info.name, EFI_FILE_MODE_READ, 0);
	status = file.adopt(status, opened);
	if (status != EFI_SUCCESS) {
		STUB_ERROR("Failed to open file: %ls\n", utf16_arg(info.name));
		return status;
	}

	// A record is at least its fixed header and fits the buffer. The size is preset to 0, so a
	// GetInfo that reports success without writing the record (which still holds the name, or
	// the previous file's record) fails here like one that reports the failure.
	const EFI_GUID info_id = EFI_FILE_INFO_ID;
	UINTN info_size = sizeof info;
	info.info.Size = 0;
	status = file->GetInfo(file.get(), &info_id, &info_size, &info);
	if (status == EFI_SUCCESS &&
	    (info.info.Size < sizeof info.info || info.info.Size > sizeof info))
		status = EFI_LOAD_ERROR;
	if (status != EFI_SUCCESS) {
		STUB_ERROR("Failed to get file info\n");
		return status;
	}
	// A directory opens like a file, but reads hand back its entries' records: it is refused
	// before anything is read, by the name the load options gave.
	if (info.info.Attribute & EFI_FILE_DIRECTORY) {
		STUB_ERROR("File is a directory: %ls\n", utf16_arg(name));
		return EFI_ACCESS_DENIED;
	}
	// Sizes are 32-bit: a file that does not fit below 4 GiB with the files before it is
	// refused rather than cut or wrapped.
	if (info.info.FileSize > UINT32_MAX - total) {
		info.name[FILE_NAME_MAX_UNITS] = 0;
		STUB_ERROR("File too large to load: %ls\n", utf16_arg(info.name));
		return EFI_OUT_OF_RESOURCES;
	}
	const uint32_t size = static_cast<uint32_t>(info.info.FileSize);
	const uint32_t new_total = total + size;

	if (pages_for(new_total) > pages_for(total)) {
		status = grow_block(block, total, new_total, soft_limit, hard_limit);
		if (status != EFI_SUCCESS) {
			STUB_ERROR("Failed to allocate memory for files\n");
			return status;
		}
	}

	// Each read asks for all that remains. A read that hands back nothing, or more than was
	// asked, ends the load: the first would be asked again without end, the second would
	// count bytes the block has no room for.
	uint8_t *destination = block.as<uint8_t>() + total;
	uint32_t remaining = size;
	while (remaining > 0) {
		UINTN count = remaining;
		status = file->Read(file.get(), &count, destination);
		if (status == EFI_SUCCESS && count == 0)
			status = EFI_END_OF_FILE;
		else if (status == EFI_SUCCESS && count > remaining)
			status = EFI_BAD_BUFFER_SIZE;
		if (status != EFI_SUCCESS) {
			STUB_ERROR("Failed to read file\n");
			return status;
		}
		destination += count;
		remaining -= count;
	}
	total = new_total;
	return EFI_SUCCESS;
}

} // namespace

EFI_STATUS load_files_from_option(EFI_LOADED_IMAGE_PROTOCOL *image, const CHAR16 *prefix,
				  uint32_t prefix_bytes, uint32_t soft_limit, uint32_t hard_limit,
				  uint32_t *block_out, uint32_t *total_out)
{
	if (!block_out || !total_out)
		return EFI_INVALID_PARAMETER;

	void *options = image->LoadOptions;
	uint32_t options_bytes = image->LoadOptionsSize;
	load_options_hook(&options, &options_bytes);
	option_text text{static_cast<const CHAR16 *>(options),
			 options ? options_bytes / static_cast<uint32_t>(sizeof(CHAR16)) : 0};

	CHAR16 name[FILE_NAME_MAX_UNITS + 1];
	file_info_buffer info;
	page_block block; // the files so far; given back whole on failure
	uint32_t total = 0;
	while (text.next_name(prefix, prefix_bytes, name)) {
		const EFI_STATUS status =
			load_file(image, name, info, soft_limit, hard_limit, block, total);
		if (status != EFI_SUCCESS)
			return status;
	}
	*total_out = total;
	*block_out = block.release();
	return total ? EFI_SUCCESS : EFI_NOT_READY;
}

} // namespace efi_stub
