// The application entry: system table, loaded image, command line and options, announcement,
// the kernel's memory, and what a failing boot gives back.
#include "entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "boot-sequence.h"
#include "cpu-state.h"
#include "device-tree.h"
#include "memory-map.h"
#include "stub-fixture.h"
#include "tree-helpers.h"

using namespace efi_stub;
using fakefw::Service;

namespace {

class Entry : public efi_test::StubTest {
protected:
	// None when the kernel was entered; else what the entry returned to the firmware.
	std::optional<EFI_STATUS> enter()
	{
		return until_kernel([&] { return efi_app_entry(fw.image_handle(), fw.system_table()); });
	}
	static constexpr const char *announcement = "EFI stub: Booting Kovra Kernel...\r\n";
};

TEST_F(Entry, BootsTheKernel)
{
	fw.set_load_options(u"console=ttyAMA0");
	fw.cpu_after_exit = fakefw::CpuRegisters{0x600001d3, 0x00c5187d, 0, 0x10201105};
	ASSERT_EQ(enter(), std::nullopt);
	EXPECT_EQ(console().rfind(announcement, 0), 0u) << "the first line";
	EXPECT_EQ(stub_system_table, fw.system_table());

	// The kernel goes 0x8000 past a 2 MiB boundary, in 32 MiB of loader data kept from its
	// base + 0x3000.
	const fakefw::KernelEntry &entry = *fw.kernel_entry();
	EXPECT_EQ(entry.kernel_address % 0x200000, 0x8000u);
	const uint64_t kept = entry.kernel_address - 0x5000;
	EXPECT_TRUE(std::any_of(fw.page_allocations().begin(), fw.page_allocations().end(),
				[&](const fakefw::PageAllocation &a) {
					return a.type == EfiLoaderData && a.start <= kept &&
					       kept + (32u << 20) <= a.start + a.pages * EFI_PAGE_SIZE;
				}));

	const void *tree = entry.tree.data();
	EXPECT_EQ(efi_test::tree_string(tree, "/chosen", "bootargs"), "console=ttyAMA0");
	EXPECT_EQ(efi_test::tree_property(tree, "/chosen", "kovra,uefi-system-table"),
		  efi_test::be64_bytes(reinterpret_cast<uintptr_t>(fw.system_table())));
	const auto *cpu = static_cast<const cpu_state_table *>(
		fw.config_table(KOVRA_EFI_CPU_STATE_TABLE_GUID));
	ASSERT_NE(cpu, nullptr);
	EXPECT_EQ(cpu->cpsr_after_exit, 0x600001d3u) << "recorded after the exit";
	EXPECT_NE(fw.config_table(KOVRA_EFI_MEMRESERVE_CONFIG_TABLE_GUID), nullptr);
	EXPECT_NE(fw.config_table(KOVRA_EFI_MEMORY_MAP_TABLE_GUID), nullptr);
}

struct LevelCase {
	std::u16string options;
	int32_t level;
	bool announced;
};

void PrintTo(const LevelCase &c, std::ostream *out)
{
	*out << (c.options.empty() ? "no options" : "options " +
						     std::string(c.options.begin(), c.options.end()));
}

class EntryLevels : public Entry, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(EntryLevels, OptionsDecideWhatPrints)
{
	const LevelCase &c = GetParam();
	fw.set_load_options(c.options);
	EXPECT_EQ(enter(), std::nullopt);
	EXPECT_EQ(stub_log_level, c.level);
	if (c.announced)
		EXPECT_EQ(console().rfind(announcement, 0), 0u);
	else
		EXPECT_EQ(console(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryLevels,
			 ::testing::Values(LevelCase{u"", 7, true}, LevelCase{u"quiet", 4, false},
					   LevelCase{u"efi=debug", 10, true},
					   LevelCase{u"quiet efi=debug", 10, true},
					   LevelCase{u"efi=debug quiet", 4, false}));

// Failures after the kernel's memory was reserved: it is given back, and the status returned.
struct LateFailure {
	const char *what;
	std::function<void(fakefw::FakeFirmware &)> plan;
	EFI_STATUS status;
	const char *last_line;
};

void PrintTo(const LateFailure &c, std::ostream *out) { *out << c.what; }

class EntryLateFailures : public Entry, public ::testing::WithParamInterface<LateFailure> {};

TEST_P(EntryLateFailures, KernelMemoryGivenBack)
{
	const LateFailure &c = GetParam();
	c.plan(fw);
	const size_t pages_before = fw.page_allocations_in_use();
	EXPECT_EQ(enter(), c.status);
	EXPECT_EQ(fw.page_allocations_in_use(), pages_before);
	const std::string text = console();
	const size_t last = text.rfind("EFI stub: ", text.size() - 2);
	EXPECT_EQ(text.substr(last == std::string::npos ? 0 : last), c.last_line);
}

INSTANTIATE_TEST_SUITE_P(
	Cases, EntryLateFailures,
	::testing::Values(
		LateFailure{"no room for the kernel",
			    [](fakefw::FakeFirmware &fw) {
				    fw.fail(Service::AllocatePages, EFI_OUT_OF_RESOURCES);
			    },
			    EFI_NOT_FOUND, "EFI stub: ERROR: Failed to relocate kernel\r\n"},
		LateFailure{"a processor without large physical addresses",
			    [](fakefw::FakeFirmware &fw) { fw.cpu().id_mmfr0 = 0x10201103; },
			    EFI_UNSUPPORTED,
			    "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n"},
		LateFailure{"no pages for the device tree",
			    [](fakefw::FakeFirmware &fw) {
				    // The 2 MiB of pages for the kernel's tree.
				    fw.fail(Service::AllocatePages, EFI_OUT_OF_RESOURCES)
					    .when([](const fakefw::Arguments &a) {
						    return a.at<UINTN>(2) == NEW_FDT_SIZE / EFI_PAGE_SIZE;
					    });
			    },
			    EFI_LOAD_ERROR,
			    "EFI stub: ERROR: Failed to update FDT and exit boot services\r\n"},
		LateFailure{"the exit fails",
			    [](fakefw::FakeFirmware &fw) {
				    fw.fail(Service::ExitBootServices, EFI_UNSUPPORTED);
			    },
			    EFI_LOAD_ERROR, "EFI stub: Exiting boot services...\r\n"}));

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
		fw.fail(c.service, c.status).next(c.nth);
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
	fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES).next();
	EXPECT_EQ(stub_get_command_line(&fw.loaded_image(), &untouched), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(untouched, reinterpret_cast<char *>(1));
}

// When the built-in command line cannot be parsed, the line from the load options is not
// parsed after it: the first failure ends the step with its own status.
TEST_F(Entry, AFailedBuiltInParseEndsTheStep)
{
	fw.set_load_options(u"");
	// The line, then the built-in line's copy; the line's own copy would come third.
	fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES).nth(2);
	fw.fail(Service::AllocatePool, EFI_BUFFER_TOO_SMALL).nth(3);
	char *line = reinterpret_cast<char *>(1);
	EXPECT_EQ(stub_get_command_line(&fw.loaded_image(), &line), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(fw.call_count(Service::AllocatePool), 2u) << "no copy of the line was asked for";
	EXPECT_EQ(console(), "EFI stub: ERROR: Failed to parse options\r\n");
	EXPECT_EQ(fw.pool_blocks_in_use(), 0u) << "the line is freed";
}

TEST_F(Entry, LoadOptionsAreMeasured)
{
	fw.enable_tcg2();
	fw.set_load_options(u"quiet");
	EXPECT_EQ(enter(), std::nullopt);
	ASSERT_EQ(fw.measurements().size(), 1u);
	EXPECT_EQ(fw.measurements()[0].length, 10u);
}

} // namespace
