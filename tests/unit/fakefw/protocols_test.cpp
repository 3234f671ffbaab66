// The protocol models as the stub's routines use them: files through a text device path,
// the initrd through LoadFile2, random numbers, the TPM's logs, graphics modes, PCI functions,
// memory attributes, the keyboard with timers, and the seams to the processor and the image.
#include "fakefw.h"

#include <gtest/gtest.h>

#include <cstring>

#include "arm-registers.h"
#include "fake-helpers.h"
#include "kernel-sizes.h"

using namespace fakefw;
using fakefw_test::INITRD_MEDIA;

namespace {

// The volume's GUID, which the text path below must spell out in the VenHw node as
// 11111111-2222-3333-0404-050506060707: the first three fields in hex, then the eight bytes as two
// and six.
constexpr EFI_GUID VOLUME{0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};

// Each test gets a fresh FakeFirmware, and TearDown turns every misuse the fake recorded into a
// failure, so a test that provokes misuse on purpose must take it with take_misuse first.
class FakeProtocols : public ::testing::Test {
protected:
	void TearDown() override
	{
		for (const std::string &what : fw.misuse())
			ADD_FAILURE() << "misuse: " << what;
	}
	EFI_BOOT_SERVICES *bs() { return fw.boot_services(); }

	FakeFirmware fw;
};

TEST_F(FakeProtocols, FileFromATextDevicePath)
{
	// The volume is built from full paths; its directories exist only as the leading parts of
	// those paths.
	FileSystem &volume = FileSystem::volume(fw, VOLUME, {{u"EFI\\a.img", {1, 2, 3, 4, 5}}});
	// With at most 2 bytes per Read, the five bytes come back as 2, 2 and 1, then a Read of 0
	// bytes.
	volume.max_read = 2;
	auto &text = fw.add<DevicePathFromText>(nullptr);
	EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *converter = &text.protocol;

	// The file part differs in case from the stored "EFI\\a.img", so the lookup must ignore case
	// for the path to resolve.
	EFI_DEVICE_PATH_PROTOCOL *path = converter->ConvertTextToDevicePath(
		(u"VenHw(" + std::u16string(u"11111111-2222-3333-0404-050506060707") + u")/\\efi\\A.img")
			.c_str());
	ASSERT_NE(path, nullptr);
	EXPECT_TRUE(fw.pool_block(path)) << "the path is pool memory, the caller's to free";
	// Text that names no known volume gives no path at all.
	EXPECT_EQ(converter->ConvertTextToDevicePath(u"Pci(0x1,0x0)"), nullptr);

	// LocateDevicePath moves rest past the nodes that matched the volume's handle, leaving the
	// file node for the caller.
	EFI_DEVICE_PATH_PROTOCOL *rest = path;
	EFI_HANDLE handle = nullptr;
	ASSERT_EQ(bs()->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &rest, &handle),
		  EFI_SUCCESS);
	EXPECT_EQ(handle, volume.handle);
	ASSERT_EQ(rest->Type, MEDIA_DEVICE_PATH) << "the remaining path: the file node";
	EXPECT_EQ(rest->SubType, MEDIA_FILEPATH_DP);
	// What is left of the path is the file node, and no LoadFile2 handle matches that.
	EXPECT_EQ(bs()->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &rest, &handle), EFI_NOT_FOUND);

	EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
	ASSERT_EQ(bs()->HandleProtocol(handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
				       reinterpret_cast<void **>(&fs)),
		  EFI_SUCCESS);
	EFI_FILE_PROTOCOL *root = nullptr, *file = nullptr;
	ASSERT_EQ(fs->OpenVolume(fs, &root), EFI_SUCCESS);
	// b.img is not on the volume; a.IMG opens the stored a.img because names compare without case.
	EXPECT_EQ(root->Open(root, &file, u"\\EFI\\b.img", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
	ASSERT_EQ(root->Open(root, &file, u"\\efi\\a.IMG", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
	// Two open files: the root and a.img.
	EXPECT_EQ(volume.open_files(), 2u);

	// Offering only the fixed part makes GetInfo report the size it needs: the fixed part plus the
	// name in UCS-2, 5 characters and a NUL, 6 * 2 = 12 bytes.
	UINTN size = sizeof(EFI_FILE_INFO);
	// Aligned so the 64-bit fields of EFI_FILE_INFO can be read in place.
	alignas(8) uint8_t info[0x250];
	EXPECT_EQ(file->GetInfo(file, &EFI_FILE_INFO_ID, &size, info), EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(size, sizeof(EFI_FILE_INFO) + 6 * 2) << "\"a.img\" and its NUL";
	size = sizeof info;
	ASSERT_EQ(file->GetInfo(file, &EFI_FILE_INFO_ID, &size, info), EFI_SUCCESS);
	EXPECT_EQ(reinterpret_cast<EFI_FILE_INFO *>(info)->FileSize, 5u);

	std::vector<uint8_t> read;
	// Reads until a Read returns 0 bytes, the end of the file.
	for (;;) {
		uint8_t chunk[8];
		UINTN n = sizeof chunk;
		ASSERT_EQ(file->Read(file, &n, chunk), EFI_SUCCESS);
		if (n == 0)
			break;
		EXPECT_LE(n, 2u) << "no more than max_read at a time";
		read.insert(read.end(), chunk, chunk + n);
	}
	EXPECT_EQ(read, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
	EXPECT_EQ(file->Close(file), EFI_SUCCESS);
	EXPECT_EQ(root->Close(root), EFI_SUCCESS);
	// Closing both the file and the root brings the count back to 0.
	EXPECT_EQ(volume.open_files(), 0u);
	EXPECT_EQ(bs()->FreePool(path), EFI_SUCCESS);

	// A closed file is gone: using it again is misuse.
	UINTN n = 1;
	uint8_t byte;
	// Read on a closed file returns EFI_UNSUPPORTED and records one misuse; taking it here keeps
	// TearDown from failing the test.
	EXPECT_EQ(file->Read(file, &n, &byte), EFI_UNSUPPORTED);
	EXPECT_EQ(fw.take_misuse().size(), 1u);
}

// A folder opens like a file; its information says it is a directory and each Read hands back
// the record of its next entry, until a Read of nothing.
TEST_F(FakeProtocols, DirectoriesReadAsTheRecordsOfTheirEntries)
{
	FileSystem &volume = FileSystem::volume(
		fw, VOLUME, {{u"a.img", {1, 2}}, {u"sub\\x.img", {1, 2, 3}}, {u"sub\\deeper\\y", {4}}});
	EFI_FILE_PROTOCOL *root = nullptr, *dir = nullptr;
	ASSERT_EQ(volume.protocol.OpenVolume(&volume.protocol, &root), EFI_SUCCESS);
	// "su" is only the start of "sub"; a partial name does not match.
	EXPECT_EQ(root->Open(root, &dir, u"\\su", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
	ASSERT_EQ(root->Open(root, &dir, u"\\SUB", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);

	alignas(8) uint8_t record[0x250];
	const auto *info = reinterpret_cast<const EFI_FILE_INFO *>(record);
	// The name is the NUL-terminated UCS-2 text that follows the fixed part of the record.
	const auto name = [&] { return std::u16string(reinterpret_cast<const char16_t *>(info + 1)); };
	UINTN size = sizeof record;
	ASSERT_EQ(dir->GetInfo(dir, &EFI_FILE_INFO_ID, &size, record), EFI_SUCCESS);
	EXPECT_EQ(info->Attribute, EFI_FILE_DIRECTORY);
	EXPECT_EQ(info->FileSize, FileSystem::DIRECTORY_SIZE);
	EXPECT_EQ(name(), u"sub");

	struct Entry {
		std::u16string name;
		uint64_t file_size;
		uint64_t attribute;
	};
	// Offers only the fixed part first; on EFI_BUFFER_TOO_SMALL, n holds the record's full size
	// and the same Read is repeated with it, since the 0x250-byte buffer holds it. A Read of 0
	// bytes ends the listing, and each record's Size field must equal the bytes returned.
	const auto entries = [&](EFI_FILE_PROTOCOL *d) {
		std::vector<Entry> found;
		for (;;) {
			UINTN n = sizeof(EFI_FILE_INFO);
			EFI_STATUS status = d->Read(d, &n, record);
			if (status == EFI_BUFFER_TOO_SMALL) {
				EXPECT_GT(n, sizeof(EFI_FILE_INFO)) << "the record's size";
				status = d->Read(d, &n, record);
			}
			EXPECT_EQ(status, EFI_SUCCESS);
			if (status != EFI_SUCCESS || n == 0)
				return found;
			EXPECT_EQ(n, info->Size);
			found.push_back({name(), info->FileSize, info->Attribute});
		}
	};
	// Only the direct entries of sub appear: y lies inside deeper and is not listed. Here, and in
	// the root, the expected order is by name.
	const std::vector<Entry> in_sub = entries(dir);
	ASSERT_EQ(in_sub.size(), 2u);
	EXPECT_EQ(in_sub[0].name, u"deeper");
	EXPECT_EQ(in_sub[0].attribute, EFI_FILE_DIRECTORY);
	EXPECT_EQ(in_sub[1].name, u"x.img");
	EXPECT_EQ(in_sub[1].file_size, 3u);
	EXPECT_EQ(in_sub[1].attribute, 0u);
	// The root is read after sub was listed, so each open directory keeps its own read position.
	const std::vector<Entry> in_root = entries(root);
	ASSERT_EQ(in_root.size(), 2u);
	EXPECT_EQ(in_root[0].name, u"a.img");
	EXPECT_EQ(in_root[1].name, u"sub");
	EXPECT_EQ(in_root[1].attribute, EFI_FILE_DIRECTORY);

	EXPECT_EQ(dir->Close(dir), EFI_SUCCESS);
	EXPECT_EQ(root->Close(root), EFI_SUCCESS);
	// The closes are recorded in order, by name, with the root as "\\".
	EXPECT_EQ(volume.closed, (std::vector<std::u16string>{u"sub", u"\\"}));
}

TEST_F(FakeProtocols, TheImagesOwnVolumeAndFilePath)
{
	FileSystem &volume = FileSystem::volume(fw, VOLUME, {{u"x.dtb", {7}}});
	fw.set_image_device(volume.handle);
	fw.set_image_file_path(device_path({{MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP,
					      file_path_node_data(u"\\EFI\\BOOT\\BOOTARM.EFI")}}));
	EFI_LOADED_IMAGE_PROTOCOL &image = fw.loaded_image();
	void *fs = nullptr;
	EXPECT_EQ(bs()->HandleProtocol(image.DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs),
		  EFI_SUCCESS);
	EXPECT_EQ(fs, &volume.protocol);
	ASSERT_NE(image.FilePath, nullptr);
	EXPECT_EQ(image.FilePath->SubType, MEDIA_FILEPATH_DP);
	// The image lies in loader-code pages that the map lists.
	const auto base = reinterpret_cast<uintptr_t>(image.ImageBase);
	bool listed = false;
	for (const EFI_MEMORY_DESCRIPTOR &d : fw.memory_map())
		listed |= d.Type == EfiLoaderCode && d.PhysicalStart == base &&
			  d.NumberOfPages * EFI_PAGE_SIZE == image.ImageSize;
	EXPECT_TRUE(listed);
}

TEST_F(FakeProtocols, InitrdThroughLoadFile2AndTheRemainingPath)
{
	// Offers the three bytes behind a handle whose device path is the vendor media node for
	// INITRD_MEDIA.
	LoadFile2 &initrd = LoadFile2::offer(fw, INITRD_MEDIA, {9, 8, 7});
	std::vector<uint8_t> full =
		device_path({{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, vendor_node_data(INITRD_MEDIA)}});
	auto *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(full.data());
	EFI_DEVICE_PATH_PROTOCOL *rest = path;
	EFI_HANDLE handle = nullptr;
	// The vendor node matches in full, so what remains is the end node alone.
	ASSERT_EQ(bs()->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &rest, &handle), EFI_SUCCESS);
	EXPECT_EQ(handle, initrd.handle);
	EXPECT_EQ(rest->Type, END_DEVICE_PATH_TYPE);
	EFI_LOAD_FILE2_PROTOCOL *lf = &initrd.protocol;

	struct Case {
		const char *what;
		EFI_DEVICE_PATH_PROTOCOL *path;
		BOOLEAN boot_policy;
		UINTN size;
		bool buffer;
		EFI_STATUS status;
		UINTN size_after;
	};
	// The probe passes a null buffer of size 0 and learns 3. The full path, not the remaining end
	// node, is not found and leaves size at 0. Boot policy is refused but still reports 3. A
	// 2-byte buffer is too small, and a 16-byte buffer loads 3 bytes and sets size to 3.
	const Case cases[] = {
		{"probe", rest, 0, 0, false, EFI_BUFFER_TOO_SMALL, 3},
		{"the full path", path, 0, 0, false, EFI_NOT_FOUND, 0},
		{"boot policy", rest, 1, 3, true, EFI_UNSUPPORTED, 3},
		{"short buffer", rest, 0, 2, true, EFI_BUFFER_TOO_SMALL, 3},
		{"load", rest, 0, 16, true, EFI_SUCCESS, 3},
	};
	for (const Case &c : cases) {
		UINTN size = c.size;
		uint8_t buffer[16] = {};
		EXPECT_EQ(lf->LoadFile(lf, c.path, c.boot_policy, &size, c.buffer ? buffer : nullptr),
			  c.status)
			<< c.what;
		EXPECT_EQ(size, c.size_after) << c.what;
		if (c.status == EFI_SUCCESS) {
			EXPECT_EQ(buffer[0], 9) << c.what;
		}
	}

	// An empty initrd: the probe succeeds.
	initrd.content.clear();
	UINTN size = 0;
	// With no content, size 0 is already enough, so the probe itself succeeds.
	EXPECT_EQ(lf->LoadFile(lf, rest, 0, &size, nullptr), EFI_SUCCESS);
}

TEST_F(FakeProtocols, RandomNumbers)
{
	Rng &rng = fw.add<Rng>(nullptr);
	EFI_RNG_PROTOCOL *p = &rng.protocol;
	uint8_t bytes[4] = {};
	// The fake's bytes run on from call to call: the first call ends with 0x13 and the next begins
	// with 0x14.
	EXPECT_EQ(p->GetRNG(p, &EFI_RNG_ALGORITHM_RAW, sizeof bytes, bytes), EFI_SUCCESS);
	EXPECT_EQ(bytes[3], 0x13);
	EXPECT_EQ(p->GetRNG(p, nullptr, sizeof bytes, bytes), EFI_SUCCESS) << "the default";
	EXPECT_EQ(bytes[0], 0x14);
	// Only a GUID other than RAW is listed, so asking for RAW fails, and the call log keeps the
	// requested algorithm as the call's GUID.
	rng.algorithms = {EFI_TCG2_PROTOCOL_GUID}; // some other algorithm only
	EXPECT_EQ(p->GetRNG(p, &EFI_RNG_ALGORITHM_RAW, sizeof bytes, bytes), EFI_UNSUPPORTED);
	ASSERT_EQ(fw.calls().back().guid.has_value(), true) << "the algorithm is the call's GUID";
	EXPECT_TRUE(*fw.calls().back().guid == EFI_RNG_ALGORITHM_RAW);
	UINTN size = 0;
	// One listed algorithm takes one 16-byte EFI_GUID.
	EXPECT_EQ(p->GetInfo(p, &size, nullptr), EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(size, 16u);
}

TEST_F(FakeProtocols, TpmEventLogsInBothFormats)
{
	Tcg2 &tcg2 = fw.enable_tcg2();
	// A spec ID header entry that announces SHA-256 digests of 32 bytes.
	const std::vector<uint8_t> header = Tcg2::spec_id_header({{TPM_ALG_SHA256, 32}});
	const std::vector<uint8_t> event =
		Tcg2::event2(9, EV_EVENT_TAG, {{TPM_ALG_SHA256, std::vector<uint8_t>(32, 0xab)}}, {1, 2});
	// PCR index, event type and digest count take 4 bytes each (12); then the 2-byte algorithm ID,
	// the 32-byte digest, the 4-byte event size and the 2 data bytes.
	EXPECT_EQ(event.size(), 12u + 2 + 32 + 4 + 2);
	std::vector<uint8_t> log2 = header;
	log2.insert(log2.end(), event.begin(), event.end());
	// The third argument is where the last entry starts: right after the header, since the log
	// holds the header and then one event.
	tcg2.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log2, header.size());
	// Without a last-entry offset, GetEventLog reports the last entry as 0.
	tcg2.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, Tcg2::event1(0, 1, {5}), std::nullopt);
	// Puts a final events table with 1 event into the configuration tables.
	tcg2.install_final_events(1, event);

	EFI_TCG2_PROTOCOL *p = &tcg2.protocol;
	// Non-zero starting values, so the test sees GetEventLog overwrite them.
	EFI_PHYSICAL_ADDRESS location = 1, last = 1;
	BOOLEAN truncated = 1;
	ASSERT_EQ(p->GetEventLog(p, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location, &last, &truncated),
		  EFI_SUCCESS);
	EXPECT_EQ(last - location, header.size());
	EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(static_cast<uintptr_t>(location)), log2.data(),
			      log2.size()),
		  0);
	EXPECT_EQ(truncated, 0);
	ASSERT_EQ(p->GetEventLog(p, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &location, &last, &truncated),
		  EFI_SUCCESS);
	EXPECT_NE(location, 0u);
	EXPECT_EQ(last, 0u) << "an empty log has no last entry";
	// 4 is neither of the two formats, which are 1 and 2; SupportedEventLogs below is both bits,
	// 3.
	EXPECT_EQ(p->GetEventLog(p, 4, &location, &last, &truncated), EFI_INVALID_PARAMETER);

	auto *final_events = static_cast<const EFI_TCG2_FINAL_EVENTS_TABLE *>(
		fw.config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
	ASSERT_NE(final_events, nullptr);
	EXPECT_EQ(final_events->NumberOfEvents, 1u);

	EFI_TCG2_BOOT_SERVICE_CAPABILITY capability{};
	// 30 bytes is less than the fake's 36, so the first call only sets Size to 36 and the second
	// call, with 36, succeeds.
	capability.Size = 30;
	EXPECT_EQ(p->GetCapability(p, &capability), EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(capability.Size, 36u);
	ASSERT_EQ(p->GetCapability(p, &capability), EFI_SUCCESS);
	EXPECT_EQ(capability.SupportedEventLogs, 3u);
}

TEST_F(FakeProtocols, GraphicsModes)
{
	// Three modes, starting in mode 0, with the frame buffer placed above 4 GiB; the third mode
	// gives explicit masks of 5, 6 and 5 bits for red, green and blue.
	GraphicsOutput &gop = fw.add<GraphicsOutput>(
		nullptr,
		std::vector{GraphicsOutput::mode(640, 480), GraphicsOutput::mode(800, 600, PixelBltOnly),
			    GraphicsOutput::mode(1024, 768, PixelBitMask, {0xf800, 0x07e0, 0x1f, 0})},
		0, 0x100000000ull);
	EFI_GRAPHICS_OUTPUT_PROTOCOL *p = &gop.protocol;
	EXPECT_EQ(p->Mode->MaxMode, 3u);
	EXPECT_EQ(p->Mode->Info->HorizontalResolution, 640u);
	EXPECT_EQ(p->Mode->FrameBufferBase, 0x100000000ull);

	UINTN size = 0;
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
	// QueryMode returns a pool copy of the mode's information, which the caller frees; mode 3 is
	// past MaxMode, so valid modes are 0 to 2.
	ASSERT_EQ(p->QueryMode(p, 2, &size, &info), EFI_SUCCESS);
	EXPECT_EQ(size, sizeof *info);
	EXPECT_EQ(info->PixelInformation.GreenMask, 0x07e0u);
	EXPECT_TRUE(fw.pool_block(info)) << "a copy the caller frees";
	EXPECT_EQ(bs()->FreePool(info), EFI_SUCCESS);
	EXPECT_EQ(p->QueryMode(p, 3, &size, &info), EFI_INVALID_PARAMETER);

	// SetMode has the same bound, and modes_set records only the modes actually set.
	EXPECT_EQ(p->SetMode(p, 3), EFI_UNSUPPORTED);
	ASSERT_EQ(p->SetMode(p, 2), EFI_SUCCESS);
	EXPECT_EQ(p->Mode->Mode, 2u);
	EXPECT_EQ(p->Mode->Info->VerticalResolution, 768u);
	EXPECT_EQ(gop.modes_set, std::vector<UINT32>{2});
}

TEST_F(FakeProtocols, PciFunctionsAndDisconnects)
{
	PciIo &bridge = fw.add<PciIo>(nullptr, 0, 1, 0, PCI_CLASS_BRIDGE_P2P, 0x0007);
	EFI_PCI_IO_PROTOCOL *p = &bridge.protocol;
	UINT16 value = 0;
	ASSERT_EQ(p->Pci.Read(p, EfiPciIoWidthUint16, PCI_CLASS_CODE_OFFSET, 1, &value), EFI_SUCCESS);
	EXPECT_EQ(value, PCI_CLASS_BRIDGE_P2P);
	value = 0x0003;
	ASSERT_EQ(p->Pci.Write(p, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &value), EFI_SUCCESS);
	EXPECT_EQ(bridge.read16(PCI_COMMAND_OFFSET), 0x0003);
	// Both reads end beyond offset 0x100: 0xff plus 2 bytes reaches 0x101, and 0xfc plus 2 * 4
	// bytes reaches 0x104.
	EXPECT_EQ(p->Pci.Read(p, EfiPciIoWidthUint16, 0xff, 1, &value), EFI_INVALID_PARAMETER);
	EXPECT_EQ(p->Pci.Read(p, EfiPciIoWidthUint32, 0xfc, 2, &value), EFI_INVALID_PARAMETER);
	UINTN segment, bus, device, function;
	ASSERT_EQ(p->GetLocation(p, &segment, &bus, &device, &function), EFI_SUCCESS);
	EXPECT_EQ(bus, 0u);
	EXPECT_EQ(device, 1u);

	UINTN size = 0;
	// With no buffer, LocateHandle only reports the bytes its handle list needs.
	EXPECT_EQ(bs()->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr),
		  EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(size, 4u);
	EXPECT_EQ(bs()->DisconnectController(bridge.handle, nullptr, nullptr), EFI_SUCCESS);
	EXPECT_EQ(fw.disconnected(), std::vector<EFI_HANDLE>{bridge.handle});
}

TEST_F(FakeProtocols, MemoryAttributes)
{
	MemoryAttribute &attributes = fw.add<MemoryAttribute>(nullptr);
	EFI_MEMORY_ATTRIBUTE_PROTOCOL *p = &attributes.protocol;
	const EFI_PHYSICAL_ADDRESS base = 0x40000000;
	UINT64 value = 0;
	// Memory starts out as EFI_MEMORY_XP across the whole range asked about.
	ASSERT_EQ(p->GetMemoryAttributes(p, base, 0x4000, &value), EFI_SUCCESS);
	EXPECT_EQ(value, EFI_MEMORY_XP);
	// After these two calls the first two pages are read-only and executable, and the next two
	// stay XP.
	ASSERT_EQ(p->SetMemoryAttributes(p, base, 0x2000, EFI_MEMORY_RO), EFI_SUCCESS);
	ASSERT_EQ(p->ClearMemoryAttributes(p, base, 0x2000, EFI_MEMORY_XP), EFI_SUCCESS);
	EXPECT_EQ(attributes.attributes_of(base + 0x1000), EFI_MEMORY_RO);
	EXPECT_EQ(attributes.attributes_of(base + 0x2000), EFI_MEMORY_XP);
	// The range now holds two different attribute sets, so no single value can be reported for it.
	EXPECT_EQ(p->GetMemoryAttributes(p, base, 0x4000, &value), EFI_NO_MAPPING);
	// The base is not page-aligned.
	EXPECT_EQ(p->SetMemoryAttributes(p, base + 1, 0x1000, EFI_MEMORY_RO), EFI_INVALID_PARAMETER);
	// EFI_MEMORY_WB is a cache type, not an access attribute these calls take.
	EXPECT_EQ(p->SetMemoryAttributes(p, base, 0x1000, EFI_MEMORY_WB), EFI_INVALID_PARAMETER);
}

// The key wait of a mode list: WaitForKey and a 10 s timer, as the stub waits for them.
TEST(FakeEvents, KeyOrTimerWhicheverComesFirst)
{
	// key_after_us is in microseconds, while elapsed and the timer use 100 ns units: a key after 2
	// s is 2000000 us, or 20000000 units, and the 10 s timer is 100000000 units. A key due at 20 s
	// loses to the timer, so ReadKeyStroke then finds nothing.
	struct Case {
		const char *what;
		std::optional<uint64_t> key_after_us;
		UINTN index;
		uint64_t elapsed; // 100 ns units
	};
	const Case cases[] = {
		{"a key already waiting", 0, 0, 0},
		{"a key after 2 s", 2000000, 0, 20000000},
		{"no key: the 10 s timer", std::nullopt, 1, 100000000},
		{"a key after 20 s: the timer first", 20000000, 1, 100000000},
	};
	for (const Case &c : cases) {
		// A new fake for each case, so its clock starts at 0 and no key is left over from an
		// earlier case.
		FakeFirmware fw;
		EFI_BOOT_SERVICES *bs = fw.boot_services();
		EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = fw.system_table()->ConIn;
		if (c.key_after_us)
			fw.console_in()->press({0, u'y'}, *c.key_after_us);
		EFI_EVENT timer = nullptr;
		ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
		ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 100000000), EFI_SUCCESS);
		EFI_EVENT events[2] = {in->WaitForKey, timer};
		UINTN index = 9;
		ASSERT_EQ(bs->WaitForEvent(2, events, &index), EFI_SUCCESS) << c.what;
		EXPECT_EQ(index, c.index) << c.what;
		EXPECT_EQ(fw.now(), c.elapsed) << c.what;
		EFI_INPUT_KEY key{};
		EXPECT_EQ(in->ReadKeyStroke(in, &key), c.index == 0 ? EFI_SUCCESS : EFI_NOT_READY) << c.what;
		if (c.index == 0) {
			EXPECT_EQ(key.UnicodeChar, u'y') << c.what;
		}
		// Only the timer counts as an open event; WaitForKey belongs to the console.
		EXPECT_EQ(fw.open_events(), 1u);
		EXPECT_EQ(bs->CloseEvent(timer), EFI_SUCCESS);
		EXPECT_EQ(fw.open_events(), 0u) << c.what;
		// A plain TEST has no TearDown, so it checks for misuse itself.
		EXPECT_TRUE(fw.misuse().empty()) << c.what;
	}
}

TEST(FakeEvents, EventRulesStallAndAWaitWithoutEnd)
{
	FakeFirmware fw;
	EFI_BOOT_SERVICES *bs = fw.boot_services();
	EFI_EVENT event = nullptr;
	EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &event),
		  EFI_INVALID_PARAMETER)
		<< "a notify event needs its function";
	// 0x1 is not an event type the fake accepts.
	EXPECT_EQ(bs->CreateEvent(0x1, 0, nullptr, nullptr, &event), EFI_INVALID_PARAMETER);
	// Type 0 makes a plain event that is only ever signalled by hand.
	ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &event), EFI_SUCCESS);
	EXPECT_EQ(bs->SetTimer(event, TimerRelative, 10), EFI_INVALID_PARAMETER) << "not a timer";
	EXPECT_EQ(bs->CheckEvent(event), EFI_NOT_READY);
	ASSERT_EQ(bs->SignalEvent(event), EFI_SUCCESS);
	EXPECT_EQ(bs->CheckEvent(event), EFI_SUCCESS);

	// 1500 us advances the clock by 15000 units of 100 ns, and stalled keeps the total spent
	// stalling.
	EXPECT_EQ(bs->Stall(1500), EFI_SUCCESS);
	EXPECT_EQ(fw.now(), 15000u);
	EXPECT_EQ(fw.stalled(), 15000u);

	// Nothing will ever signal the event: a real firmware would hang here.
	UINTN index = 0;
	// The successful CheckEvent above reset the signal, as UEFI's CheckEvent does. The fake
	// returns EFI_UNSUPPORTED and records misuse instead of blocking.
	EXPECT_EQ(bs->WaitForEvent(1, &event, &index), EFI_UNSUPPORTED);
	EXPECT_EQ(fw.misuse().size(), 1u);
	EXPECT_EQ(bs->CloseEvent(event), EFI_SUCCESS);
	EXPECT_EQ(bs->CloseEvent(event), EFI_INVALID_PARAMETER) << "closed already";
}

TEST(FakeCpu, TheStubReadsTheRegistersTheFakeSupplies)
{
	FakeFirmware fw;
	// The values are CPSR, SCTLR, HSCTLR and ID_MMFR0; the low five bits of CPSR, 0x1a, are the
	// HYP mode number.
	fw.cpu() = {0x600001da, 0x00c50078, 0x30c5187d, 0x10201104};
	EXPECT_EQ(efi_stub::read_cpsr() & efi_stub::CPSR_MODE_MASK, efi_stub::CPSR_MODE_HYP);
	EXPECT_EQ(efi_stub::read_sctlr(), 0x00c50078u);
	EXPECT_EQ(efi_stub::read_hsctlr(), 0x30c5187du);
	// The low four bits of 0x10201104 give 4.
	EXPECT_EQ(efi_stub::read_id_mmfr0() & 0xf, 4u);
	EXPECT_TRUE(fw.misuse().empty());
}

// Outside HYP mode HSCTLR is not there (an undefined instruction on the processor): reading it
// is misuse, in SVC and System mode alike.
TEST(FakeCpu, HsctlrOutsideHypModeIsMisuse)
{
	FakeFirmware fw;
	fw.cpu() = {0x600001d3, 0x00c50078, 0x30c5187d, 0x10201105};
	// The low five bits of these values are 0x13 (SVC) and 0x1f (System); each read of HSCTLR
	// returns 0 and records one misuse.
	for (uint32_t cpsr : {0x600001d3u, 0x600001dfu}) {
		fw.cpu().cpsr = cpsr;
		EXPECT_EQ(efi_stub::read_hsctlr(), 0u);
		EXPECT_EQ(efi_stub::read_sctlr(), 0x00c50078u) << "SCTLR is there in every mode";
	}
	const std::vector<std::string> misuse = fw.take_misuse();
	ASSERT_EQ(misuse.size(), 2u);
	EXPECT_NE(misuse[0].find("HSCTLR read outside HYP mode"), std::string::npos);
}

TEST(FakeKernelSizes, TheStubReadsTheSizesTheFakeSupplies)
{
	FakeFirmware fw;
	// Before anything is set, the fake supplies the defaults of a value-initialised KernelSizes.
	EXPECT_EQ(efi_stub::kernel_decoded_size(), KernelSizes{}.decoded);
	// The decoded size first, then the BSS size of the image, as the two reads below show.
	fw.kernel_sizes() = {0x01ff0000, 0x12345};
	EXPECT_EQ(efi_stub::kernel_decoded_size(), 0x01ff0000u);
	EXPECT_EQ(efi_stub::kernel_bss_size_of_image(), 0x12345u);
}

} // namespace
