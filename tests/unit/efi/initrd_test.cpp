// The initrd: the LoadFile2 road with its measurement, the "initrd=" files behind it, the table
// the kernel reads, the hard limit, and every failure with what it leaves behind.
#include "initrd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "firmware.h"
#include "stub-fixture.h"

using namespace efi_stub;
using efi_test::bytes_at;
using efi_test::content;
using efi_test::NO_LIMIT;
using fakefw::Arguments;
using fakefw::File;
using fakefw::FileSystem;
using fakefw::LoadFile2;
using fakefw::Service;

namespace {

// The provider's 6000 bytes fill two pages, while the two files together make 5000 bytes, so the
// table's size alone shows which road filled it.
const std::vector<uint8_t> OFFERED = content(1, 6000);
const std::vector<uint8_t> FILE_A = content(2, 3000), FILE_B = content(3, 2000);

// The provider's two LoadFile calls: the size probe (no buffer) and the load into the pages.
bool size_probe(const Arguments &a) { return a.at<void *>(3) == nullptr; }
// Only the presence of the buffer argument tells the probe and the load apart, so a planted
// failure or tamper aims at one call and leaves the other as the provider answers it.
bool load_into_pages(const Arguments &a) { return a.at<void *>(3) != nullptr; }

// One firmware per case: a file system with a.img and b.img on the image's device and load
// options that name both.
struct World {
	// Each World owns a fresh firmware, so no allocation, table or open file carries over from one
	// case to the next.
	efi_test::CaseFirmware fw;
	FileSystem *volume = nullptr;

	// "initrd=b.img" is written with a leading slash and follows an unrelated word, and both files
	// still end up in the initrd in the order they are named.
	World()
	{
		volume = &efi_test::image_volume(fw, {{u"a.img", FILE_A}, {u"b.img", FILE_B}});
		fw.set_load_options(u"console=ttyAMA0 initrd=a.img initrd=/b.img");
	}

	// Without this call no provider answers the media device path, and the load falls through to
	// the "initrd=" files.
	LoadFile2 &offer(std::vector<uint8_t> bytes = OFFERED)
	{
		return LoadFile2::offer(fw, KOVRA_EFI_INITRD_MEDIA_GUID, std::move(bytes));
	}

	// Passing with_image false hands a null loaded image to the loader; out, when given, receives
	// the table the loader installed.
	EFI_STATUS load(uint32_t hard_limit = NO_LIMIT, bool with_image = true,
			initrd_table **out = nullptr)
	{
		return load_initrd_image(with_image ? &fw.loaded_image() : nullptr, INITRD_SOFT_LIMIT,
					 hard_limit, out);
	}

	// Null whenever nothing is installed under the initrd media GUID, which is how a test sees
	// that a failure left no table behind.
	const initrd_table *table() const
	{
		return static_cast<const initrd_table *>(fw.config_table(KOVRA_EFI_INITRD_MEDIA_GUID));
	}

	// Nothing allocated, nothing installed, nothing open.
	void expect_nothing_left(const std::string &what) const
	{
		// Together these checks cover every resource a load can take: the table, the initrd's
		// pages, the table's pool block and any file handle.
		EXPECT_EQ(table(), nullptr) << what;
		EXPECT_EQ(fw.page_allocations_in_use(), 0u) << what;
		EXPECT_EQ(fw.pool_blocks_in_use(), 0u) << what;
		EXPECT_TRUE(fw.models<File>().empty()) << what;
	}
};

TEST(InitrdDevicePath, BytesInTheImage)
{
	// Compared byte for byte, with sizeof taken from the object itself, so a change to the path's
	// layout or terminator shows here.
	const std::vector<uint8_t> expected{
		0x04, 0x03, 0x14, 0x00, 0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
		0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 0x04, 0x00};
	const auto *p = reinterpret_cast<const uint8_t *>(&initrd_media_device_path);
	EXPECT_EQ(std::vector<uint8_t>(p, p + sizeof initrd_media_device_path), expected);
	EXPECT_EQ(fakefw::guid_text(KOVRA_EFI_INITRD_MEDIA_GUID),
		  "5568E427-68FC-4F3D-AC74-CA555231CC68");
}

// The limit is the kernel address rounded down to 4 MiB plus 512 MiB: 0x40208000 gives 0x40000000
// + 0x20000000 = 0x60000000; 0xe0008000 gives 0xe0000000 + 0x20000000, which would wrap to 0 in 32
// bits, so it saturates to 0xffffffff.
TEST(InitrdHardLimit, KernelAddressDownTo4MiBPlus512MiBSaturating)
{
	const std::pair<uint32_t, uint32_t> cases[] = {
		{0x40208000, 0x60000000}, // 2 MiB + 32 KiB above a 4 MiB boundary
		{0x40008000, 0x60000000},
		{0x40608000, 0x60400000},
		{0x00008000, 0x20000000},
		{0xdfc08000, 0xffc00000}, // the last that fits
		{0xe0008000, 0xffffffff}, // would wrap to 0
		{0xfff08000, 0xffffffff},
	};
	// std::hex on the trace prints the failing kernel address in the same form as the table.
	for (auto [image_addr, limit] : cases)
		EXPECT_EQ(initrd_hard_limit(image_addr), limit) << std::hex << image_addr;
}

// ---- The LoadFile2 road ------------------------------------------------------------------------

TEST(LoadInitrd, FromLoadFile2MeasuredAndAnnounced)
{
	// The two passes differ only in whether TCG2 exists; the loaded bytes, the table and the
	// allocations must match in both, and only the measurement and its console line differ.
	for (bool tpm : {true, false}) {
		SCOPED_TRACE(tpm ? "with a TPM" : "without a TPM");
		World w;
		if (tpm)
			w.fw.enable_tcg2();
		w.offer();
		initrd_table *out = nullptr;
		ASSERT_EQ(w.load(NO_LIMIT, true, &out), EFI_SUCCESS);

		const initrd_table *t = w.table();
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(out, t);
		EXPECT_EQ(t->initrd_size, OFFERED.size());
		EXPECT_EQ(bytes_at(t->initrd_base, t->initrd_size), OFFERED);
		// The table sits in a pool block and the initrd in the single page allocation, both
		// EfiLoaderData, so both outlive the stub once it hands over to the kernel.
		ASSERT_TRUE(w.fw.pool_block(t));
		EXPECT_EQ(w.fw.pool_block(t)->type, EfiLoaderData);
		ASSERT_EQ(w.fw.page_allocations_in_use(), 1u);
		EXPECT_EQ(w.fw.page_allocations()[0].start, t->initrd_base);
		EXPECT_EQ(w.fw.page_allocations()[0].type, EfiLoaderData);
		// The "initrd=" files are never looked at.
		EXPECT_TRUE(w.volume->opened.empty());
		// A single HandleProtocol call shows that no file-system protocol was fetched once the
		// provider answered.
		EXPECT_EQ(w.fw.call_count(Service::HandleProtocol), 1u);

		std::string expected =
			"EFI stub: Loaded initrd from KOVRA_EFI_INITRD_MEDIA_GUID device path\r\n";
		if (tpm) {
			expected += "EFI stub: Measured initrd data into PCR 9\r\n";
			// The measurement covers exactly the installed bytes: it starts at the table's base
			// and is as long as the offered data.
			ASSERT_EQ(w.fw.measurements().size(), 1u);
			EXPECT_EQ(w.fw.measurements()[0].data, t->initrd_base);
			EXPECT_EQ(w.fw.measurements()[0].length, OFFERED.size());
			EXPECT_EQ(w.fw.measurements()[0].event[18], 0xec); // the initrd's event
		}
		EXPECT_EQ(w.fw.console_text(), expected);
	}
}

TEST(LoadInitrd, LoadFile2PagesStayUnderTheHardLimit)
{
	World w;
	w.offer();
	// The block must end on the limit's last byte: 6000 bytes take two pages, so initrd_base is
	// region_start(2) + 0x100000 - 0x2000 and base + 0x2000 - 1 equals the limit.
	const uint32_t limit = static_cast<uint32_t>(w.fw.region_start(2)) + 0x100000 - 1;
	ASSERT_EQ(w.load(limit), EFI_SUCCESS);
	ASSERT_NE(w.table(), nullptr);
	EXPECT_EQ(w.table()->initrd_base + pages_for(OFFERED.size()) * EFI_PAGE_SIZE - 1, limit);
}

TEST(LoadInitrd, AnInitrdThatShrinksToNothingIsInstalledUnmeasured)
{
	World w;
	w.fw.enable_tcg2();
	w.offer();
	// After the load the provider rewrites the reported size to 0, so the pages are already
	// allocated for 6000 bytes when the loaded size comes back empty.
	w.fw.tamper(LoadFile2::LoadFile).when(load_into_pages).out([](const Arguments &a) {
		a.set<UINTN>(2, 0);
	});
	ASSERT_EQ(w.load(), EFI_SUCCESS);
	ASSERT_NE(w.table(), nullptr);
	EXPECT_EQ(w.table()->initrd_size, 0u);
	EXPECT_TRUE(w.fw.measurements().empty());
	EXPECT_EQ(w.fw.console_text(),
		  "EFI stub: Loaded initrd from KOVRA_EFI_INITRD_MEDIA_GUID device path\r\n");
	// The pages of the size first asked for stay with the kernel.
	ASSERT_EQ(w.fw.page_allocations_in_use(), 1u);
	EXPECT_EQ(w.fw.page_allocations()[0].pages, pages_for(OFFERED.size()));
}

TEST(LoadInitrd, AFailedMeasurementLeavesTheInitrdInstalled)
{
	World w;
	w.fw.enable_tcg2();
	w.offer();
	// A failing HashLogExtendEvent only prints a warning: the load still succeeds and the table
	// holds every offered byte.
	w.fw.fail(fakefw::Tcg2::HashLogExtendEvent, EFI_DEVICE_ERROR);
	ASSERT_EQ(w.load(), EFI_SUCCESS);
	ASSERT_NE(w.table(), nullptr);
	EXPECT_EQ(bytes_at(w.table()->initrd_base, w.table()->initrd_size), OFFERED);
	EXPECT_EQ(w.fw.console_text(),
		  "EFI stub: Loaded initrd from KOVRA_EFI_INITRD_MEDIA_GUID device path\r\n"
		  "EFI stub: WARNING: Failed to measure data for event 0: 0x80000007\r\n");
}

// ---- The "initrd=" files and no initrd at all --------------------------------------------------

TEST(LoadInitrd, FromTheCommandLineUnmeasured)
{
	World w;
	w.fw.enable_tcg2();
	// No provider is offered, so the files named in the load options are read; TCG2 is on, yet
	// nothing is measured on this road.
	ASSERT_EQ(w.load(), EFI_SUCCESS);
	const initrd_table *t = w.table();
	ASSERT_NE(t, nullptr);
	// The initrd is the files joined in command-line order, a.img first, in one page allocation.
	std::vector<uint8_t> both = FILE_A;
	both.insert(both.end(), FILE_B.begin(), FILE_B.end());
	EXPECT_EQ(t->initrd_size, both.size());
	EXPECT_EQ(bytes_at(t->initrd_base, t->initrd_size), both);
	EXPECT_TRUE(w.fw.measurements().empty());
	EXPECT_EQ(w.fw.console_text(), "EFI stub: Loaded initrd from command line option\r\n");
	EXPECT_EQ(w.fw.page_allocations_in_use(), 1u);
}

TEST(LoadInitrd, NoInitrd)
{
	// device_path_lookups counts LocateDevicePath calls and files_opened says whether any named
	// file was opened, which together tell where each case stopped.
	struct Case {
		const char *what;
		std::function<void(World &)> plan;
		bool with_image;
		unsigned device_path_lookups;
		bool files_opened;
		std::string console;
	};
	const Case cases[] = {
		{"noinitrd",
		 [](World &w) {
			 // With noinitrd set even an offered provider is ignored: no device-path lookup is
			 // made at all.
			 opt_noinitrd = 1;
			 w.offer();
		 },
		 true, 0, false, ""},
		{"no provider, no image", [](World &) {}, false, 1, false, ""},
		{"no provider, no file named",
		 [](World &w) { w.fw.set_load_options(u"console=ttyAMA0"); }, true, 1, false, ""},
		{"no provider, only empty files",
		 [](World &w) {
			 // Emptied files are opened and read, but a total of zero bytes installs no table.
			 w.volume->files[u"a.img"].clear();
			 w.volume->files[u"b.img"].clear();
		 },
		 true, 1, true, ""},
		{"no provider, no file system on the image's device",
		 [](World &w) { w.fw.set_image_device(w.fw.create_handle()); }, true, 1, false,
		 "EFI stub: ERROR: Failed to handle fs_proto\r\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		World w;
		c.plan(w);
		EXPECT_EQ(w.load(NO_LIMIT, c.with_image), EFI_SUCCESS);
		EXPECT_EQ(w.fw.call_count(Service::LocateDevicePath), c.device_path_lookups);
		EXPECT_EQ(!w.volume->opened.empty(), c.files_opened);
		EXPECT_EQ(w.fw.console_text(), c.console);
		// Every case also checks that nothing is left allocated, installed or open.
		w.expect_nothing_left(c.what);
	}
}

// ---- Failures ----------------------------------------------------------------------------------

TEST(LoadInitrd, Failures)
{
	// Every failure must return the given status, print the console text followed by a closing
	// error line that carries that status, and leave nothing behind.
	struct Case {
		const char *what;
		std::function<void(World &)> plan;
		EFI_STATUS status;
		std::string console; // ahead of the closing error
		// Set when the named files were opened, which happens when no provider is offered or it
		// gives way.
		bool files_tried = false;
	};
	const Case cases[] = {
		{"the device-path lookup fails otherwise",
		 [](World &w) {
			 w.offer();
			 w.fw.fail(Service::LocateDevicePath, EFI_DEVICE_ERROR);
		 },
		 EFI_DEVICE_ERROR, ""},
		{"the provider's protocol cannot be had",
		 [](World &w) {
			 w.offer();
			 w.fw.fail(Service::HandleProtocol, EFI_INVALID_PARAMETER)
				 .guid(EFI_LOAD_FILE2_PROTOCOL_GUID);
		 },
		 EFI_INVALID_PARAMETER, ""},
		{"the provider's protocol is a null interface",
		 [](World &w) {
			 w.offer();
			 w.fw.fail(Service::HandleProtocol, EFI_SUCCESS).guid(EFI_LOAD_FILE2_PROTOCOL_GUID);
		 },
		 EFI_UNSUPPORTED, ""},
		{"an empty initrd answers the size probe with success",
		 [](World &w) { w.offer({}); }, EFI_LOAD_ERROR, ""},
		{"the size probe fails",
		 [](World &w) {
			 w.offer();
			 w.fw.fail(LoadFile2::LoadFile, EFI_DEVICE_ERROR).when(size_probe);
		 },
		 EFI_LOAD_ERROR, ""},
		{"no pages, and not for want of room",
		 [](World &w) {
			 w.offer();
			 // Out of resources is passed back as is; only EFI_NOT_FOUND, as in the last test,
			 // makes the loader give way to the files.
			 w.fw.fail(Service::AllocatePages, EFI_OUT_OF_RESOURCES).nth(1);
		 },
		 EFI_OUT_OF_RESOURCES, ""},
		{"the load fails",
		 [](World &w) {
			 w.offer();
			 w.fw.fail(LoadFile2::LoadFile, EFI_DEVICE_ERROR).when(load_into_pages);
		 },
		 EFI_LOAD_ERROR, ""},
		{"the load claims more than the size it asked pages for",
		 [](World &w) {
			 w.offer();
			 w.fw.tamper(LoadFile2::LoadFile)
				 .when(load_into_pages)
				 .out([](const Arguments &a) {
					 // The reported size is one byte more than the pages were asked for, which the
					 // loader rejects with EFI_LOAD_ERROR instead of installing it.
					 a.set<UINTN>(2, static_cast<UINTN>(OFFERED.size() + 1));
				 });
		 },
		 EFI_LOAD_ERROR, ""},
		{"no pool for the table",
		 [](World &w) {
			 w.offer();
			 // The load message comes before this failure, since the table's pool block is taken
			 // only after the pages are filled.
			 w.fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES);
		 },
		 EFI_OUT_OF_RESOURCES,
		 "EFI stub: Loaded initrd from KOVRA_EFI_INITRD_MEDIA_GUID device path\r\n"},
		{"the table is refused",
		 [](World &w) {
			 w.offer();
			 w.fw.fail(Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES);
		 },
		 EFI_OUT_OF_RESOURCES,
		 "EFI stub: Loaded initrd from KOVRA_EFI_INITRD_MEDIA_GUID device path\r\n"},
		{"the table is refused after the files",
		 [](World &w) { w.fw.fail(Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES); },
		 EFI_OUT_OF_RESOURCES, "EFI stub: Loaded initrd from command line option\r\n", true},
		{"a named file is missing",
		 [](World &w) { w.volume->files.erase(u"b.img"); }, EFI_NOT_FOUND,
		 "EFI stub: ERROR: Failed to open file: b.img\r\n", true},
		{"a named file cannot be read",
		 [](World &w) {
			 // Only reads of b.img fail, so a.img has already been read when the failure comes and
			 // its buffer must still be released.
			 w.fw.fail(File::Read, EFI_DEVICE_ERROR).on<File>([](const File &f) {
				 return f.path == u"b.img";
			 });
		 },
		 EFI_DEVICE_ERROR,
		 "EFI stub: ERROR: Failed to read file\r\n", true},
		{"a named file is a directory",
		 [](World &w) {
			 w.volume->files.erase(u"b.img");
			 // Removing b.img and adding a path beneath it leaves b.img as a directory in the fake
			 // volume, which the loader refuses with EFI_ACCESS_DENIED.
			 w.volume->files[u"b.img\\x"] = {1};
		 },
		 EFI_ACCESS_DENIED, "EFI stub: ERROR: File is a directory: b.img\r\n", true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		World w;
		c.plan(w);
		EXPECT_EQ(w.load(), c.status);
		// 64 bytes hold the fixed text plus eight hex digits, the widest a 32-bit status prints.
		char closing[64];
		std::snprintf(closing, sizeof closing,
			      "EFI stub: ERROR: Failed to load initrd: 0x%x\r\n", c.status);
		EXPECT_EQ(w.fw.console_text(), c.console + closing);
		EXPECT_EQ(!w.volume->opened.empty(), c.files_tried);
		w.expect_nothing_left(c.what);
	}
}

// A provider that has no room below the hard limit gives way to the "initrd=" files.
TEST(LoadInitrd, NoRoomForTheProviderTriesTheFiles)
{
	World w;
	w.offer();
	// EFI_NOT_FOUND from the first AllocatePages means no room below the hard limit, so the
	// provider's data is dropped and the files fill the initrd.
	w.fw.fail(Service::AllocatePages, EFI_NOT_FOUND).nth(1);
	ASSERT_EQ(w.load(), EFI_SUCCESS);
	ASSERT_NE(w.table(), nullptr);
	EXPECT_EQ(w.table()->initrd_size, FILE_A.size() + FILE_B.size());
	EXPECT_EQ(w.fw.console_text(), "EFI stub: Loaded initrd from command line option\r\n");
	EXPECT_EQ(w.fw.page_allocations_in_use(), 1u);
}

} // namespace
