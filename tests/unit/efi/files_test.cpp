// Files named in the load options: the names found, the volume each is opened on, the block they
// are read into, the limits it lies under, and every failure with what it leaves behind.
#include "files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "firmware.h"
#include "memory-map.h"
#include "stub-fixture.h"

using namespace efi_stub;
using efi_test::content;
using efi_test::NO_LIMIT;
using efi_test::UNTOUCHED;
using fakefw::Arguments;
using fakefw::DevicePathFromText;
using fakefw::File;
using fakefw::FileSystem;
using fakefw::Service;

namespace {

// A volume whose device path is a vendor hardware node with this GUID; VOLUME_TEXT is its text
// form, which the device path converter turns into that path.
constexpr EFI_GUID VOLUME{0x3a4c1e55, 0x0b1d, 0x4f0e, {0x9a, 0x11, 0x42, 0x6b, 0x5d, 0x70, 0x21, 0x8c}};
constexpr char16_t VOLUME_TEXT[] = u"VenHw(3A4C1E55-0B1D-4F0E-9A11-426B5D70218C)";
// How the fake's close log names a volume's root.
const std::u16string ROOT = u"\\";

// Calls through the open file at path (as the volume keys it: no leading separator).
std::function<bool(const File &)> file_at(std::u16string path)
{
	// A predicate for .on<File>, so a failure or tamper applies only to calls on the file opened
	// under that path.
	return [path](const File &f) { return f.path == path; };
}

std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
	// a is taken by value, so the result is a fresh concatenation and neither argument changes.
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

struct Loaded {
	EFI_STATUS status;
	// Both outputs start as UNTOUCHED, so a test can tell whether the call wrote them at all.
	uint32_t block = UNTOUCHED;
	uint32_t total = UNTOUCHED;

	// Reads total bytes from the block's address; this is valid only after a successful load.
	std::vector<uint8_t> bytes() const { return efi_test::bytes_at(block, total); }
};

// One firmware per case, with a file system on the image's device.
struct World {
	efi_test::CaseFirmware fw;
	FileSystem *image_volume = nullptr;

	// Each World gets its own firmware and a file system on the image's device holding files,
	// keyed by path without a leading separator.
	explicit World(std::map<std::u16string, std::vector<uint8_t>> files = {})
	{
		image_volume = &efi_test::image_volume(fw, std::move(files));
	}

	// Defaults to the initrd prefix and no limits; block and total are written through the output
	// pointers.
	Loaded load(const CHAR16 *prefix = INITRD_PREFIX, uint32_t prefix_bytes = INITRD_PREFIX_BYTES,
		    uint32_t soft_limit = NO_LIMIT, uint32_t hard_limit = NO_LIMIT)
	{
		Loaded out{};
		out.status = load_files_from_option(&fw.loaded_image(), prefix, prefix_bytes,
						    soft_limit, hard_limit, &out.block, &out.total);
		return out;
	}

	// Nothing allocated, nothing open.
	void expect_clean(const std::string &what) const
	{
		EXPECT_EQ(fw.page_allocations_in_use(), 0u) << what;
		EXPECT_EQ(fw.pool_blocks_in_use(), 0u) << what;
		// The fake keeps a File model for each open file or volume, so an empty list means every
		// open was matched by a close.
		EXPECT_TRUE(fw.models<File>().empty()) << what << ": a file or volume left open";
	}
};

TEST(LoadFiles, FilesFollowEachOtherInOneBlock)
{
	struct Case {
		size_t a, b;
		unsigned allocations; // a block that still has room is not replaced
	};
	// A page is 4096 bytes. 100 + 200 fits the first block, while 4000 + 200 and 4096 + 1 need a
	// second page, so a larger block replaces the first. 5000 takes two pages and 9000 three, so
	// that block is replaced once too. An empty file adds nothing to allocate.
	const Case cases[] = {
		{100, 200, 1}, {4000, 200, 2}, {4096, 1, 2}, {0, 300, 1}, {300, 0, 1}, {5000, 4000, 2},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.a << " + " << c.b << " bytes");
		const std::vector<uint8_t> a = content(1, c.a), b = content(99, c.b);
		World w({{u"a.img", a}, {u"dir\\b.img", b}});
		// The prefix is found inside a longer word too.
		w.fw.set_load_options(u"root=/dev/ram initrd=a.img quiet xinitrd=/dir/b.img rw");
		const Loaded got = w.load();
		ASSERT_EQ(got.status, EFI_SUCCESS);
		EXPECT_EQ(got.total, c.a + c.b);
		EXPECT_EQ(got.bytes(), joined(a, b));
		// Only the second and fourth words match; "/dir/b.img" loses its leading '/' and its inner
		// '/' becomes '\\', so the volume is asked for dir\\b.img.
		EXPECT_EQ(w.image_volume->opened, (std::vector<std::u16string>{u"a.img", u"dir\\b.img"}));
		EXPECT_EQ(w.image_volume->closed,
			  (std::vector<std::u16string>{u"a.img", ROOT, u"dir\\b.img", ROOT}))
			<< "each file closed before its volume";
		EXPECT_EQ(w.fw.call_count(Service::AllocatePages), c.allocations);
		// Each replacement frees the block it replaces, so exactly one block remains.
		EXPECT_EQ(w.fw.call_count(Service::FreePages), c.allocations - 1);
		ASSERT_EQ(w.fw.page_allocations_in_use(), 1u);
		EXPECT_EQ(w.fw.page_allocations()[0].start, got.block);
		// The block is sized to the total, rounded up to whole pages, and allocated as
		// EfiLoaderData.
		EXPECT_EQ(w.fw.page_allocations()[0].pages, pages_for(got.total));
		EXPECT_EQ(w.fw.page_allocations()[0].type, EfiLoaderData);
		EXPECT_TRUE(w.fw.models<File>().empty());
		EXPECT_EQ(w.fw.pool_blocks_in_use(), 0u);
		// A successful load prints nothing.
		EXPECT_EQ(w.fw.console_text(), "");
	}
}

TEST(LoadFiles, ReadsThatHandOutPiecesAreContinued)
{
	const std::vector<uint8_t> a = content(5, 10000);
	World w({{u"a.img", a}});
	// 10000 bytes at most 3000 per read takes reads of 3000, 3000, 3000 and 1000; a short read is
	// followed by another instead of ending the file.
	w.image_volume->max_read = 3000;
	w.fw.set_load_options(u"initrd=a.img");
	const Loaded got = w.load();
	ASSERT_EQ(got.status, EFI_SUCCESS);
	EXPECT_EQ(got.bytes(), a);
	EXPECT_EQ(w.fw.call_count(File::Read), 4u);
}

TEST(LoadFiles, NamesInTheLoadOptions)
{
	// n255 fills the name area exactly; rest is a 38-unit name.
	const std::u16string n255(255, u'n');
	const std::u16string rest = u"c" + std::u16string(37, u'p');
	struct Case {
		const char *what;
		std::u16string options;
		std::vector<std::u16string> opened;
	};
	// Only a space, a line feed or a NUL ends a name; tabs, carriage returns and quotes are part
	// of it. The prefix must match with its exact case, and a prefix at the very end yields no
	// name.
	const Case cases[] = {
		{"leading separators dropped, '/' made '\\'", u"initrd=/boot/x.img", {u"boot\\x.img"}},
		{"every leading separator", u"initrd=\\/\\a.img", {u"a.img"}},
		{"a tab belongs to the name", u"initrd=a\tb c", {u"a\tb"}},
		{"a carriage return belongs to the name", u"initrd=a\rb", {u"a\rb"}},
		{"a line feed ends it, the search goes on", u"initrd=a\nb initrd=c", {u"a", u"c"}},
		{"a NUL ends it, the search goes on", std::u16string(u"initrd=a\0initrd=c", 17),
		 {u"a", u"c"}},
		{"inside quotes", u"\"initrd=q\" x", {u"q\""}},
		{"the other prefix is not this one", u"dtb=a initrd=c", {u"c"}},
		// 300 units: 255 taken, and the search resumes at the 256th.
		{"a long name is cut", u"initrd=" + n255 + u"initrd=" + rest, {n255, rest}},
		{"case-sensitive", u"INITRD=a Initrd=a", {}},
		{"ends with the prefix", u"x initrd=", {}},
		{"empty options", u"", {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::map<std::u16string, std::vector<uint8_t>> files;
		for (const std::u16string &name : c.opened)
			files[name] = content(static_cast<uint8_t>(files.size()), 10);
		World w(files);
		w.fw.set_load_options(c.options);
		const Loaded got = w.load();
		// Finding no name gives EFI_NOT_READY.
		EXPECT_EQ(got.status, c.opened.empty() ? EFI_NOT_READY : EFI_SUCCESS);
		EXPECT_EQ(w.image_volume->opened, c.opened);
		EXPECT_EQ(got.total, 10 * c.opened.size());
		EXPECT_EQ(w.fw.console_text(), "");
	}
}

TEST(LoadFiles, AnOddLastByteIsIgnored)
{
	World w({{u"a", {1, 2, 3}}});
	static const char16_t options[] = u"initrd=ab";
	// 17 bytes are eight whole UTF-16 units and one odd byte, which is dropped, so the name is
	// "a".
	w.fw.set_load_options_raw(options, 17); // "initrd=a" and the low byte of 'b'
	EXPECT_EQ(w.load().status, EFI_SUCCESS);
	EXPECT_EQ(w.image_volume->opened, (std::vector<std::u16string>{u"a"}));
}

TEST(LoadFiles, TheDeviceTreePrefix)
{
	World w({{u"t.dtb", {0xd0, 0x0d, 0xfe, 0xed}}, {u"r.img", {1}}});
	w.fw.set_load_options(u"initrd=r.img dtb=t.dtb");
	// With DTB_PREFIX only the dtb= name is loaded; the initrd= word does not match.
	const Loaded got = w.load(DTB_PREFIX, DTB_PREFIX_BYTES);
	ASSERT_EQ(got.status, EFI_SUCCESS);
	EXPECT_EQ(got.bytes(), (std::vector<uint8_t>{0xd0, 0x0d, 0xfe, 0xed}));
	EXPECT_EQ(w.image_volume->opened, (std::vector<std::u16string>{u"t.dtb"}));
}

TEST(LoadFiles, NothingToLoad)
{
	struct Case {
		const char *what;
		std::u16string options;
	};
	const Case cases[] = {
		{"no occurrence", u"root=/dev/vda quiet"},
		{"only empty files", u"initrd=e1 initrd=e2"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		World w({{u"e1", {}}, {u"e2", {}}});
		w.fw.set_load_options(c.options);
		const Loaded got = w.load();
		EXPECT_EQ(got.status, EFI_NOT_READY);
		// Unlike a failure, a load with nothing to load writes zero to both outputs.
		EXPECT_EQ(got.block, 0u);
		EXPECT_EQ(got.total, 0u);
		EXPECT_EQ(w.fw.call_count(Service::AllocatePages), 0u);
		w.expect_clean(c.what);
		EXPECT_EQ(w.fw.console_text(), "");
	}
}

TEST(LoadFiles, OutputPointersAreRequired)
{
	World w({{u"a", {1}}});
	w.fw.set_load_options(u"initrd=a");
	uint32_t value = UNTOUCHED;
	// Either null output gives EFI_INVALID_PARAMETER before any firmware call, and the other
	// output is left as it was.
	EXPECT_EQ(load_files_from_option(&w.fw.loaded_image(), INITRD_PREFIX, INITRD_PREFIX_BYTES,
					 NO_LIMIT, NO_LIMIT, nullptr, &value),
		  EFI_INVALID_PARAMETER);
	EXPECT_EQ(load_files_from_option(&w.fw.loaded_image(), INITRD_PREFIX, INITRD_PREFIX_BYTES,
					 NO_LIMIT, NO_LIMIT, &value, nullptr),
		  EFI_INVALID_PARAMETER);
	EXPECT_EQ(value, UNTOUCHED);
	EXPECT_TRUE(w.fw.calls().empty());
}

// ---- The volume a name is opened on ------------------------------------------------------------

TEST(LoadFiles, ANamedVolumeIsUsedAndTheConverterKept)
{
	const std::vector<uint8_t> named = content(3, 700), own = content(4, 900);
	World w({{u"x.img", own}});
	// The same name exists on both volumes with different contents, so the bytes show which volume
	// served each name.
	FileSystem &volume = FileSystem::volume(w.fw, VOLUME, {{u"x.img", named}});
	auto &converter = w.fw.add<DevicePathFromText>(nullptr);
	// The first name is the volume's device path text followed by /\\x.img; the second is a plain
	// name for the image's own volume.
	w.fw.set_load_options(std::u16string(u"initrd=") + VOLUME_TEXT + u"/\\x.img initrd=x.img");
	for (int call = 0; call < 2; ++call) {
		const Loaded got = w.load();
		ASSERT_EQ(got.status, EFI_SUCCESS);
		EXPECT_EQ(got.bytes(), joined(named, own));
		// Each call's block is freed, so the second call starts from the same state.
		free_page_block(got.total, got.block);
	}
	// The named volume is asked for \\x.img, leading backslash included, as the file path node's
	// text gives it.
	EXPECT_EQ(volume.opened, (std::vector<std::u16string>{u"\\x.img", u"\\x.img"}));
	EXPECT_EQ(text_to_device_path_cache, &converter.protocol);
	// The converter found on the first call is kept in text_to_device_path_cache, so the second
	// call does not look it up again.
	EXPECT_EQ(w.fw.call_count(Service::LocateProtocol), 1u);
	w.expect_clean("the converted paths are given back");
	EXPECT_EQ(w.fw.console_text(), "");
}

TEST(LoadFiles, WithoutAConverterTheImageVolumeServesAndTheLookupIsRepeated)
{
	World w({{u"x.img", {1, 2}}});
	FileSystem &volume = FileSystem::volume(w.fw, VOLUME, {{u"x.img", {9}}});
	w.fw.set_load_options(std::u16string(u"initrd=") + VOLUME_TEXT + u"/\\x.img");
	// Without a converter the whole text is the name: '/' becomes '\\', giving VOLUME_TEXT
	// followed by two backslashes and x.img on the image's volume.
	w.image_volume->files[std::u16string(VOLUME_TEXT) + u"\\\\x.img"] = {7, 7, 7};
	for (int call = 0; call < 2; ++call) {
		const Loaded got = w.load();
		ASSERT_EQ(got.status, EFI_SUCCESS);
		EXPECT_EQ(got.bytes(), (std::vector<uint8_t>{7, 7, 7}));
		free_page_block(got.total, got.block);
	}
	EXPECT_TRUE(volume.opened.empty());
	// A failed lookup is not cached, so each call looks for the converter again.
	EXPECT_EQ(text_to_device_path_cache, nullptr);
	EXPECT_EQ(w.fw.call_count(Service::LocateProtocol), 2u);
}

TEST(LoadFiles, RoadsToTheVolume)
{
	struct Case {
		const char *what;
		std::u16string name;
		std::function<void(World &, FileSystem &)> plan;
		EFI_STATUS status;
		std::vector<std::u16string> named_opened, own_opened;
		std::string console;
	};
	const std::u16string on_volume = std::u16string(VOLUME_TEXT) + u"/\\x.img";
	const auto no_plan = [](World &, FileSystem &) {};
	// In every fallback the name goes to the image's own volume. It goes as the file path node's
	// text when only the volume fails to open with EFI_NOT_FOUND or EFI_UNSUPPORTED, and otherwise
	// as the whole typed text. The other failures end the load.
	const Case cases[] = {
		{"a name that is no device path", u"x.img", no_plan, EFI_SUCCESS, {}, {u"x.img"}, ""},
		{"a path to a device without a file system",
		 u"VenHw(11111111-2222-3333-4444-555555555555)/\\x.img", no_plan, EFI_SUCCESS, {},
		 {u"VenHw(11111111-2222-3333-4444-555555555555)\\\\x.img"}, ""},
		{"the named volume does not open (not found)", on_volume,
		 [](World &w, FileSystem &named) {
			 w.fw.fail(FileSystem::OpenVolume, EFI_NOT_FOUND).on(named);
		 },
		 EFI_SUCCESS, {}, {u"\\x.img"}, "EFI stub: ERROR: Failed to open volume\r\n"},
		{"the named volume does not open (unsupported)", on_volume,
		 [](World &w, FileSystem &named) {
			 w.fw.fail(FileSystem::OpenVolume, EFI_UNSUPPORTED).on(named);
		 },
		 EFI_SUCCESS, {}, {u"\\x.img"}, "EFI stub: ERROR: Failed to open volume\r\n"},
		{"the named volume fails otherwise", on_volume,
		 [](World &w, FileSystem &named) {
			 w.fw.fail(FileSystem::OpenVolume, EFI_DEVICE_ERROR).on(named);
		 },
		 EFI_DEVICE_ERROR, {}, {}, "EFI stub: ERROR: Failed to open volume\r\n"},
		{"a path that ends at the device", VOLUME_TEXT, no_plan, EFI_LOAD_ERROR, {}, {},
		 "EFI stub: WARNING: Unexpected device path node type: (7f, ff)\r\n"},
		{"the device's file system cannot be had",
		 on_volume,
		 [](World &w, FileSystem &named) {
			 // Only the file system lookup on the named volume's own handle fails.
			 w.fw.fail(Service::HandleProtocol, EFI_UNSUPPORTED)
				 .guid(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID)
				 .when([device = named.handle](const Arguments &a) {
					 return a.at<EFI_HANDLE>(0) == device;
				 });
		 },
		 EFI_SUCCESS, {}, {u"VenHw(3A4C1E55-0B1D-4F0E-9A11-426B5D70218C)\\\\x.img"}, ""},
		{"the conversion fails", on_volume,
		 [](World &w, FileSystem &) {
			 // The conversion is made to fail while reporting EFI_SUCCESS; the whole text then
			 // names the file on the image's volume.
			 w.fw.fail(DevicePathFromText::ConvertTextToDevicePath, EFI_SUCCESS);
		 },
		 EFI_SUCCESS, {}, {u"VenHw(3A4C1E55-0B1D-4F0E-9A11-426B5D70218C)\\\\x.img"}, ""},
		{"a file-path node shorter than its own header", on_volume,
		 [](World &w, FileSystem &) {
			 // A length of 2 is less than the four-byte node header; the warning reports the
			 // node's type and subtype, 4 and 4, and the load stops.
			 static uint8_t short_node[4 + 600] = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 2, 0};
			 w.fw.tamper(Service::LocateDevicePath).out([](const Arguments &a) {
				 a.set<EFI_DEVICE_PATH_PROTOCOL *>(
					 1, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(short_node));
			 });
		 },
		 EFI_LOAD_ERROR, {}, {}, "EFI stub: WARNING: Unexpected device path node type: (4, 4)\r\n"},
		{"the device is found but no path is left", on_volume,
		 [](World &w, FileSystem &) {
			 w.fw.tamper(Service::LocateDevicePath).out([](const Arguments &a) {
				 // The device is found but no remaining path comes back; the whole text then names
				 // the file on the image's volume.
				 a.set<EFI_DEVICE_PATH_PROTOCOL *>(1, nullptr);
			 });
		 },
		 EFI_SUCCESS, {}, {u"VenHw(3A4C1E55-0B1D-4F0E-9A11-426B5D70218C)\\\\x.img"}, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		World w;
		FileSystem &volume = FileSystem::volume(w.fw, VOLUME, {{u"x.img", {1}}});
		w.fw.add<DevicePathFromText>(nullptr);
		// Only the names a case expects on the image's volume exist there.
		for (const std::u16string &name : c.own_opened)
			w.image_volume->files[name] = {2};
		c.plan(w, volume);
		w.fw.set_load_options(u"initrd=" + c.name);
		const Loaded got = w.load();
		EXPECT_EQ(got.status, c.status);
		EXPECT_EQ(volume.opened, c.named_opened);
		EXPECT_EQ(w.image_volume->opened, c.own_opened);
		EXPECT_EQ(w.fw.console_text(), c.console);
		// A successful block is freed first, so expect_clean checks only what the other paths
		// left.
		if (got.status == EFI_SUCCESS)
			free_page_block(got.total, got.block);
		w.expect_clean(c.what);
	}
}

// A file-path node whose text does not fit the name area still gives a name that ends within
// it: 255 units and the NUL.
TEST(LoadFiles, AFilePathNodeLongerThanTheNameArea)
{
	struct Case {
		const char *what;
		uint16_t node_length;
	};
	const Case cases[] = {
		{"text of 600 bytes", 4 + 600},
		{"exactly the area, no NUL", 4 + 512},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// The buffer always holds 600 bytes of text; node_length decides how much of it the node
		// claims.
		std::vector<uint8_t> node(4 + 600);
		node[0] = MEDIA_DEVICE_PATH;
		node[1] = MEDIA_FILEPATH_DP;
		// The length is little-endian in bytes 2 and 3.
		node[2] = c.node_length & 0xff;
		node[3] = c.node_length >> 8;
		// Each UTF-16 unit has 'q' in its low byte and zero in its high byte, up to the end of the
		// buffer, so no NUL ends the text.
		for (size_t i = 4; i + 1 < node.size(); i += 2)
			node[i] = 'q';
		// Both cases are cut to the same name: 600 bytes is 300 units and 512 bytes is 256, both
		// longer than FILE_NAME_MAX_UNITS.
		const std::u16string cut(FILE_NAME_MAX_UNITS, u'q');
		World w({{cut, std::vector<uint8_t>{5, 6}}});
		FileSystem &named = FileSystem::volume(w.fw, VOLUME, {});
		w.fw.add<DevicePathFromText>(nullptr);
		// Every LocateDevicePath hands back this node as the remaining path.
		w.fw.tamper(Service::LocateDevicePath).out([&](const Arguments &a) {
			a.set<EFI_DEVICE_PATH_PROTOCOL *>(
				1, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(node.data()));
		});
		// The named volume does not open, so the name goes to the image's own volume.
		w.fw.fail(FileSystem::OpenVolume, EFI_NOT_FOUND).on(named);
		w.fw.set_load_options(std::u16string(u"initrd=") + VOLUME_TEXT + u"/\\x.img");
		const Loaded got = w.load();
		EXPECT_EQ(got.status, EFI_SUCCESS);
		EXPECT_EQ(w.image_volume->opened, std::vector<std::u16string>{cut});
		if (got.status == EFI_SUCCESS)
			free_page_block(got.total, got.block);
	}
}

// ---- Failures ----------------------------------------------------------------------------------

void set_file_size(const Arguments &a, uint64_t size)
{
	// The record is the buffer passed as argument 2 of GetInfo; FileSize there is what the code
	// takes as the file's length.
	auto *info = static_cast<EFI_FILE_INFO *>(a.at<void *>(2));
	info->FileSize = size;
}

void set_record_size(const Arguments &a, uint64_t size)
{
	// Size is the record's own length, which the code checks against its header and its buffer.
	static_cast<EFI_FILE_INFO *>(a.at<void *>(2))->Size = size;
}

// Each failure on the second of two files: the first is freed with it, every file and volume
// is closed (the file before its volume), the outputs are untouched and the message is the
// step's.
TEST(LoadFiles, Failures)
{
	// The first file is 5000 bytes and the second 4000, so the block for both is pages_for(9000).
	constexpr uint32_t A_SIZE = 5000;
	// What is closed, in order: the first file and its volume, then for the second file
	// nothing when its volume did not open, the volume when the file did not open, else the
	// file and then the volume.
	const std::vector<std::u16string> NOTHING{}, FIRST{u"a.img", ROOT},
		VOLUME_ONLY{u"a.img", ROOT, ROOT}, BOTH{u"a.img", ROOT, u"b.img", ROOT};
	struct Case {
		const char *what;
		std::function<void(World &)> plan;
		EFI_STATUS status;
		std::string console;
		std::vector<std::u16string> closed;
	};
	// In every case a.img loads fully before b.img fails.
	const Case cases[] = {
		{"no file system on the image's device",
		 [](World &w) { w.fw.set_image_device(w.fw.create_handle()); }, EFI_UNSUPPORTED,
		 "EFI stub: ERROR: Failed to handle fs_proto\r\n", NOTHING},
		// The volume is opened once for each file: the second opening is the second file's.
		{"the image's volume does not open",
		 [](World &w) { w.fw.fail(FileSystem::OpenVolume, EFI_DEVICE_ERROR).nth(2); },
		 EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to open volume\r\n", FIRST},
		{"the volume opens to nothing",
		 [](World &w) { w.fw.fail(FileSystem::OpenVolume, EFI_SUCCESS).nth(2); },
		 EFI_LOAD_ERROR, "EFI stub: ERROR: Failed to open volume\r\n", FIRST},
		{"the file does not open",
		 [](World &w) { w.image_volume->files.erase(u"b.img"); }, EFI_NOT_FOUND,
		 "EFI stub: ERROR: Failed to open file: b.img\r\n", VOLUME_ONLY},
		{"the file opens to nothing",
		 [](World &w) {
			 // Open reports success for b.img with no file handle, which the code turns into
			 // EFI_LOAD_ERROR.
			 w.fw.fail(File::Open, EFI_SUCCESS).when([](const Arguments &a) {
				 return a.at<const CHAR16 *>(1) == std::u16string_view(u"b.img");
			 });
		 },
		 EFI_LOAD_ERROR, "EFI stub: ERROR: Failed to open file: b.img\r\n", VOLUME_ONLY},
		{"no file information",
		 [](World &w) {
			 w.fw.fail(File::GetInfo, EFI_DEVICE_ERROR).on<File>(file_at(u"b.img"));
		 },
		 EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to get file info\r\n", BOTH},
		// The buffer still holds the first file's record then.
		{"information reported without a record",
		 [](World &w) {
			 w.fw.fail(File::GetInfo, EFI_SUCCESS).on<File>(file_at(u"b.img"));
		 },
		 EFI_LOAD_ERROR, "EFI stub: ERROR: Failed to get file info\r\n", BOTH},
		{"a record shorter than its header",
		 [](World &w) {
			 // One byte short of the fixed record header.
			 w.fw.tamper(File::GetInfo).on<File>(file_at(u"b.img")).out(
				 [](const Arguments &a) { set_record_size(a, sizeof(EFI_FILE_INFO) - 1); });
		 },
		 EFI_LOAD_ERROR, "EFI stub: ERROR: Failed to get file info\r\n", BOTH},
		{"a record longer than the buffer",
		 [](World &w) {
			 w.fw.tamper(File::GetInfo).on<File>(file_at(u"b.img")).out(
				 [](const Arguments &a) { set_record_size(a, 0x251); });
		 },
		 EFI_LOAD_ERROR, "EFI stub: ERROR: Failed to get file info\r\n", BOTH},
		{"a file of 4 GiB",
		 [](World &w) {
			 // 2^32 bytes does not fit the 32-bit total the call hands back.
			 w.fw.tamper(File::GetInfo).on<File>(file_at(u"b.img")).out(
				 [](const Arguments &a) { set_file_size(a, 1ull << 32); });
		 },
		 EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: File too large to load: b.img\r\n", BOTH},
		{"a file whose low 32 bits look small",
		 [](World &w) {
			 // (1 << 32) + 10 truncates to 10 in 32 bits, and the load is still refused as too
			 // large.
			 w.fw.tamper(File::GetInfo).on<File>(file_at(u"b.img")).out(
				 [](const Arguments &a) { set_file_size(a, (1ull << 32) + 10); });
		 },
		 EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: File too large to load: b.img\r\n", BOTH},
		{"a total that wraps",
		 [](World &w) {
			 // 5000 + (2^32 - 5000) is exactly 2^32, which wraps to 0 in 32 bits; the sum is
			 // refused.
			 w.fw.tamper(File::GetInfo).on<File>(file_at(u"b.img")).out(
				 [](const Arguments &a) { set_file_size(a, 0x100000000ull - A_SIZE); });
		 },
		 EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: File too large to load: b.img\r\n", BOTH},
		{"a total of 4 GiB - 1 finds no pages",
		 [](World &w) {
			 // The total is 0xffffffff, which fits in 32 bits, so it passes the size check and
			 // fails only at the page allocation.
			 w.fw.tamper(File::GetInfo).on<File>(file_at(u"b.img")).out(
				 [](const Arguments &a) { set_file_size(a, 0xffffffffull - A_SIZE); });
		 },
		 EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\r\n", BOTH},
		{"no pages",
		 [](World &w) {
			 // The block that would hold both files.
			 w.fw.fail(Service::AllocatePages, EFI_OUT_OF_RESOURCES)
				 .when([](const Arguments &a) {
					 // pages_for(9000) is three pages, the block for both files; a.img's own
					 // two-page block is still allocated.
					 return a.at<UINTN>(2) == pages_for(A_SIZE + 4000);
				 });
		 },
		 EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\r\n", BOTH},
		{"the read fails",
		 [](World &w) {
			 w.fw.fail(File::Read, EFI_DEVICE_ERROR).on<File>(file_at(u"b.img"));
		 },
		 EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to read file\r\n", BOTH},
		{"a read hands back nothing",
		 [](World &w) {
			 // Output 0 is the byte count the read reports; zero before the file is done gives
			 // EFI_END_OF_FILE.
			 w.fw.tamper(File::Read).on<File>(file_at(u"b.img")).out(
				 [](const Arguments &a) { a.set<UINTN>(0, 0); });
		 },
		 EFI_END_OF_FILE, "EFI stub: ERROR: Failed to read file\r\n", BOTH},
		{"a read hands back more than asked",
		 [](World &w) {
			 // 4001 is one more than the 4000 bytes asked for.
			 w.fw.tamper(File::Read).on<File>(file_at(u"b.img")).out(
				 [](const Arguments &a) { a.set<UINTN>(0, 4001); });
		 },
		 EFI_BAD_BUFFER_SIZE, "EFI stub: ERROR: Failed to read file\r\n", BOTH},
		{"the file is shorter than its information says",
		 [](World &w) {
			 // The record claims 4500 bytes while the file holds 4000, so the reads end early.
			 w.fw.tamper(File::GetInfo).on<File>(file_at(u"b.img")).out(
				 [](const Arguments &a) { set_file_size(a, 4500); });
		 },
		 EFI_END_OF_FILE, "EFI stub: ERROR: Failed to read file\r\n", BOTH},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		World w({{u"a.img", content(1, A_SIZE)}, {u"b.img", content(2, 4000)}});
		w.fw.set_load_options(u"initrd=a.img initrd=b.img");
		c.plan(w);
		const Loaded got = w.load();
		EXPECT_EQ(got.status, c.status);
		// On any failure both outputs stay as they were.
		EXPECT_EQ(got.block, UNTOUCHED);
		EXPECT_EQ(got.total, UNTOUCHED);
		EXPECT_EQ(w.fw.console_text(), c.console);
		EXPECT_EQ(w.image_volume->closed, c.closed);
		// The first file's block is freed as well, so nothing is left allocated or open.
		w.expect_clean(c.what);
	}
}

// ---- A name that opens a directory ------------------------------------------------------------

// A directory opens like a file, and its reads would hand back the records of its entries: it
// is refused after its information and before any read, by the name the load options gave, and
// the call fails as for any file that does not load, with everything loaded before it freed and
// the directory closed before its volume.
TEST(LoadFiles, ADirectoryIsRefusedBeforeItIsRead)
{
	struct Case {
		const char *what;
		const CHAR16 *prefix;
		uint32_t prefix_bytes;
		std::u16string options;
		bool on_named_volume; // else on the image's own
		std::string console;
		std::vector<std::u16string> opened; // on the volume that holds the directory
		std::vector<std::u16string> closed;
		unsigned reads; // of the files before it
	};
	const std::u16string on_volume = std::u16string(VOLUME_TEXT) + u"/\\sub";
	// Every case fails with EFI_ACCESS_DENIED and prints the directory's name as it appears in the
	// options.
	const Case cases[] = {
		{"initrd= naming a directory", INITRD_PREFIX, INITRD_PREFIX_BYTES,
		 u"initrd=\\sub root=/dev/d", false,
		 "EFI stub: ERROR: File is a directory: sub\r\n", {u"sub"}, {u"sub", ROOT}, 0},
		{"dtb= naming a directory", DTB_PREFIX, DTB_PREFIX_BYTES, u"dtb=\\sub", false,
		 "EFI stub: ERROR: File is a directory: sub\r\n", {u"sub"}, {u"sub", ROOT}, 0},
		// Named as typed: not as it was opened ('\\' for '/'), nor as the record names it
		// ("deeper").
		{"a directory among files", INITRD_PREFIX, INITRD_PREFIX_BYTES,
		 u"initrd=a.img initrd=/sub/deeper initrd=b.img", false,
		 "EFI stub: ERROR: File is a directory: sub/deeper\r\n", {u"a.img", u"sub\\deeper"},
		 {u"a.img", ROOT, u"sub\\deeper", ROOT}, 1},
		{"a directory on a volume named by a device path", INITRD_PREFIX, INITRD_PREFIX_BYTES,
		 u"initrd=a.img initrd=" + on_volume, true,
		 "EFI stub: ERROR: File is a directory: " +
			 std::string(on_volume.begin(), on_volume.end()) + "\r\n",
		 {u"\\sub"}, {u"sub", ROOT}, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		const std::map<std::u16string, std::vector<uint8_t>> files{
			{u"a.img", content(1, 10)},
			{u"b.img", content(2, 10)},
			{u"sub\\x.img", content(3, 10)},
			{u"sub\\deeper\\y.img", content(4, 10)},
		};
		World w(files);
		FileSystem &named = FileSystem::volume(w.fw, VOLUME, files);
		w.fw.add<DevicePathFromText>(nullptr);
		// holder is the volume the directory's name is opened on.
		FileSystem &holder = c.on_named_volume ? named : *w.image_volume;
		w.fw.set_load_options(c.options);
		const Loaded got = w.load(c.prefix, c.prefix_bytes);
		EXPECT_EQ(got.status, EFI_ACCESS_DENIED);
		EXPECT_EQ(got.block, UNTOUCHED);
		EXPECT_EQ(got.total, UNTOUCHED);
		EXPECT_EQ(w.fw.console_text(), c.console);
		EXPECT_EQ(holder.opened, c.opened);
		EXPECT_EQ(holder.closed, c.closed);
		// Only files before the directory are read: a.img once, with its 10 bytes, in the last two
		// cases, and nothing in the first two.
		EXPECT_EQ(w.fw.call_count(File::Read), c.reads) << "the directory was read";
		w.expect_clean(c.what);
	}
}

// ---- Where the block lies ----------------------------------------------------------------------

TEST(LoadFiles, TheBlockLiesUnderTheSoftLimitWhenItCanElseUnderTheHardOne)
{
	struct Case {
		const char *what;
		bool soft_below_hard;
		std::optional<EFI_STATUS> first_fails;
		unsigned allocations;
		EFI_STATUS status;
		bool at_hard; // else at the soft limit
	};
	const Case cases[] = {
		{"soft below hard", true, std::nullopt, 1, EFI_SUCCESS, false},
		{"no room under soft", true, EFI_OUT_OF_RESOURCES, 2, EFI_SUCCESS, true},
		{"another failure under soft is final", true, EFI_NOT_FOUND, 1, EFI_NOT_FOUND, false},
		{"soft not below hard", false, std::nullopt, 1, EFI_SUCCESS, true},
		{"soft not below hard, no room", false, EFI_OUT_OF_RESOURCES, 1, EFI_OUT_OF_RESOURCES,
		 true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		World w({{u"a.img", content(1, 5000)}});
		// The limits are placed relative to the start of the fake's region 2.
		const uint32_t conventional = static_cast<uint32_t>(w.fw.region_start(2));
		// hard is 2 MiB - 1 past that start and soft 1 MiB - 1. A soft of NO_LIMIT is not below
		// hard, and then only the hard limit is used.
		const uint32_t hard = conventional + 0x200000 - 1;
		const uint32_t soft = c.soft_below_hard ? conventional + 0x100000 - 1 : NO_LIMIT;
		// The first AllocatePages fails. EFI_OUT_OF_RESOURCES under soft makes the code try again
		// under hard, and any other status ends the load.
		if (c.first_fails)
			w.fw.fail(Service::AllocatePages, *c.first_fails).nth(1);
		w.fw.set_load_options(u"initrd=a.img");
		const Loaded got = w.load(INITRD_PREFIX, INITRD_PREFIX_BYTES, soft, hard);
		EXPECT_EQ(got.status, c.status);
		EXPECT_EQ(w.fw.call_count(Service::AllocatePages), c.allocations);
		if (got.status != EFI_SUCCESS) {
			w.expect_clean(c.what);
			continue;
		}
		// The firmware takes the highest pages under a limit: the block ends at the one used.
		const uint32_t limit = c.at_hard ? hard : soft;
		// 5000 bytes takes two pages, so a block at the highest pages below the limit ends on it:
		// block + 8192 - 1 equals the limit.
		EXPECT_EQ(got.block + 2 * EFI_PAGE_SIZE - 1, limit);
	}
}

} // namespace
