// The application entry: system table, loaded image, command line and options, announcement.
#include "entry.h"

#include <gtest/gtest.h>

#include "stub-fixture.h"

using namespace efi_stub;
using fakefw::Service;

namespace {

class Entry : public efi_test::StubTest {
protected:
	EFI_STATUS enter() { return efi_app_entry(fw.image_handle(), fw.system_table()); }
	static constexpr const char *announcement = "EFI stub: Booting Kovra Kernel...\r\n";
};

TEST_F(Entry, AnnouncesTheBootAndStopsThere)
{
	fw.set_load_options(u"console=ttyAMA0");
	EXPECT_EQ(enter(), EFI_UNSUPPORTED) << "the boot cannot go further yet";
	EXPECT_EQ(console(), announcement);
	EXPECT_EQ(stub_system_table, fw.system_table());
}

TEST_F(Entry, OptionsDecideWhatPrints)
{
	struct Case {
		std::u16string options;
		int32_t level;
		std::string printed;
	};
	const Case cases[] = {
		{u"", 7, announcement},
		{u"quiet", 4, ""},
		{u"efi=debug", 10, announcement},
		{u"quiet efi=debug", 10, announcement},
		{u"efi=debug quiet", 4, ""},
	};
	for (const Case &c : cases) {
		restore_load_values();
		fw.clear_console();
		fw.set_load_options(c.options);
		EXPECT_EQ(enter(), EFI_UNSUPPORTED);
		EXPECT_EQ(stub_log_level, c.level);
		EXPECT_EQ(console(), c.printed);
	}
}

TEST_F(Entry, WrongSignature)
{
	EFI_SYSTEM_TABLE copy = *fw.system_table();
	copy.Hdr.Signature ^= 1;
	stub_system_table = nullptr;
	EXPECT_EQ(efi_app_entry(fw.image_handle(), &copy), EFI_INVALID_PARAMETER);
	EXPECT_EQ(stub_system_table, &copy) << "stored before the test";
	EXPECT_TRUE(fw.calls().empty());
	EXPECT_EQ(console(), "");
}

TEST_F(Entry, Failures)
{
	struct Case {
		const char *what;
		fakefw::CallName service;
		unsigned nth;
		EFI_STATUS status;
		EFI_STATUS returned;
		std::string printed;
	};
	// With empty load options the entry allocates the line, then a copy for the built-in
	// command line, then one for the (empty) line itself.
	const Case cases[] = {
		{"loaded image", Service::HandleProtocol, 1, EFI_UNSUPPORTED, EFI_UNSUPPORTED,
		 "EFI stub: ERROR: Failed to get loaded image protocol\r\n"},
		{"command line", Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
		 "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n"},
		{"built-in options", Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES,
		 EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to parse options\r\n"},
		{"own options", Service::AllocatePool, 3, EFI_BUFFER_TOO_SMALL, EFI_BUFFER_TOO_SMALL,
		 "EFI stub: ERROR: Failed to parse options\r\n"},
	};
	for (const Case &c : cases) {
		fw.clear_console();
		const size_t before = fw.call_count(c.service);
		fw.fail_call(c.service, before + c.nth, c.status);
		EXPECT_EQ(enter(), c.returned) << c.what;
		EXPECT_EQ(console(), c.printed) << c.what;
		EXPECT_EQ(fw.pool_blocks_in_use(), 0u) << c.what << ": the line is freed";
	}
}

TEST_F(Entry, CommandLine)
{
	fw.set_load_options(u"quiet root=/dev/vda");
	char *line = reinterpret_cast<char *>(1);
	ASSERT_EQ(stub_get_command_line(&fw.loaded_image(), &line), EFI_SUCCESS);
	EXPECT_STREQ(line, "quiet root=/dev/vda");
	EXPECT_EQ(stub_log_level, 4);
	EXPECT_EQ(fw.pool_blocks_in_use(), 1u) << "only the line stays";
	fw.boot_services()->FreePool(line);

	// Empty load options: the built-in command line and the empty line are both parsed.
	fw.set_load_options(u"");
	const size_t allocations = fw.call_count(Service::AllocatePool);
	ASSERT_EQ(stub_get_command_line(&fw.loaded_image(), &line), EFI_SUCCESS);
	EXPECT_STREQ(line, "");
	EXPECT_EQ(fw.call_count(Service::AllocatePool) - allocations, 3u);
	fw.boot_services()->FreePool(line);

	// On failure the caller's pointer is left as it was.
	char *untouched = reinterpret_cast<char *>(1);
	fw.fail_call(Service::AllocatePool, fw.call_count(Service::AllocatePool) + 1,
		     EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(stub_get_command_line(&fw.loaded_image(), &untouched), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(untouched, reinterpret_cast<char *>(1));
}

TEST_F(Entry, LoadOptionsAreMeasured)
{
	fw.enable_tcg2();
	fw.set_load_options(u"quiet");
	EXPECT_EQ(enter(), EFI_UNSUPPORTED);
	ASSERT_EQ(fw.measurements().size(), 1u);
	EXPECT_EQ(fw.measurements()[0].length, 10u);
}

} // namespace
