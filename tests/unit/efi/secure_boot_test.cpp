// The Secure Boot state from "SecureBoot", "SetupMode" and "MokSBStateRT".
#include "secure-boot.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "stub-fixture.h"

using namespace efi_stub;
using fakefw::Arguments;
using fakefw::Service;

namespace {

// The vendor GUID that MokSBStateRT is stored under in every case. It is separate from
// EFI_GLOBAL_VARIABLE, which holds SecureBoot and SetupMode.
constexpr EFI_GUID MOK_VENDOR_GUID{
	0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};
// Non-volatile with boot-time and runtime access. A MokSBStateRT of 1 with these attributes leaves
// Secure Boot enabled, as the "non-volatile MokSBStateRT 1" case expects.
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
		      EFI_VARIABLE_RUNTIME_ACCESS;
// The same access without EFI_VARIABLE_NON_VOLATILE. Only a one-byte MokSBStateRT of exactly 1
// with these attributes turns Secure Boot off.
constexpr UINT32 VOLATILE = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Each test starts from a fresh fake firmware and the stub's data at its load values.
class SecureBoot : public efi_test::StubTest {};

using Bytes = std::optional<std::vector<uint8_t>>; // none: the variable is absent

// GetVariable for the variable name (its first argument).
std::function<bool(const Arguments &)> reads(std::u16string_view name)
{
	// The lambda keeps only the view, so the characters it points at must outlive the predicate.
	// The u"" literals the callers pass do.
	return [name](const Arguments &a) { return a.at<const CHAR16 *>(0) == name; };
}

// The exact console lines. ENABLED is information that the quiet log level hides, while
// UNDETERMINED is an error that is printed anyway.
constexpr const char *ENABLED = "EFI stub: UEFI Secure Boot is enabled.\r\n";
constexpr const char *UNDETERMINED =
	"EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";

TEST_F(SecureBoot, ModeFromTheVariables)
{
	// An absent Bytes means the variable is deleted. reads is how many GetVariable calls the stub
	// makes, which shows where it stops: 1 after SecureBoot, 2 after SetupMode, 3 after
	// MokSBStateRT.
	struct Case {
		const char *what;
		Bytes secure_boot, setup_mode, mok_state;
		UINT32 mok_attributes;
		secure_boot_mode mode;
		const char *printed;
		unsigned reads;
	};
	// For example, in "no SecureBoot" the stub answers disabled after one read, so SetupMode and
	// MokSBStateRT are never read even though both are present.
	const Case cases[] = {
		{"no SecureBoot", {}, {{1}}, {{1}}, VOLATILE, SECURE_BOOT_MODE_DISABLED, "", 1},
		{"two-byte SecureBoot", {{1, 0}}, {}, {}, 0, SECURE_BOOT_MODE_UNDETERMINED,
		 UNDETERMINED, 1},
		{"SecureBoot 0", {{0}}, {{0}}, {}, 0, SECURE_BOOT_MODE_DISABLED, "", 2},
		{"setup mode", {{1}}, {{1}}, {{0}}, NV, SECURE_BOOT_MODE_DISABLED, "", 2},
		{"any non-zero SecureBoot, nothing else", {{2}}, {}, {}, 0, SECURE_BOOT_MODE_ENABLED,
		 ENABLED, 3},
		{"SetupMode other than 1 is user mode", {{1}}, {{2}}, {}, 0, SECURE_BOOT_MODE_ENABLED,
		 ENABLED, 3},
		{"volatile MokSBStateRT 1", {{1}}, {{0}}, {{1}}, VOLATILE, SECURE_BOOT_MODE_DISABLED, "",
		 3},
		{"non-volatile MokSBStateRT 1", {{1}}, {{0}}, {{1}}, NV, SECURE_BOOT_MODE_ENABLED,
		 ENABLED, 3},
		{"volatile MokSBStateRT 2", {{1}}, {{0}}, {{2}}, VOLATILE, SECURE_BOOT_MODE_ENABLED,
		 ENABLED, 3},
		{"two-byte MokSBStateRT", {{1}}, {{0}}, {{1, 0}}, VOLATILE, SECURE_BOOT_MODE_ENABLED,
		 ENABLED, 3},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// All cases share one test and one firmware, so the stub's data, the console and the three
		// variables are reset before each case.
		restore_load_values();
		fw.clear_console();
		for (auto [name, vendor, attributes, value] :
		     {std::tuple{u"SecureBoot", EFI_GLOBAL_VARIABLE, NV, c.secure_boot},
		      std::tuple{u"SetupMode", EFI_GLOBAL_VARIABLE, VOLATILE, c.setup_mode},
		      std::tuple{u"MokSBStateRT", MOK_VENDOR_GUID, c.mok_attributes, c.mok_state}}) {
			// A zero-size SetVariable with no data deletes the variable. Without this, a case
			// whose value is absent would see the previous case's value.
			fw.runtime_services()->SetVariable(name, &vendor, 0, 0, nullptr); // delete
			if (value)
				fw.set_variable(name, vendor, attributes, *value);
		}
		// The call count accumulates over all earlier cases and setup calls, so only the
		// difference is compared.
		const size_t before = fw.call_count(Service::GetVariable);
		EXPECT_EQ(get_secure_boot_mode(), c.mode);
		EXPECT_EQ(console(), c.printed);
		EXPECT_EQ(fw.call_count(Service::GetVariable) - before, c.reads);
	}
}

TEST_F(SecureBoot, FailedReads)
{
	// All three variables would give disabled if read normally, so an ENABLED result below can
	// only come from the failed reads.
	fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, NV, {1});
	fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, VOLATILE, {1});
	fw.set_variable(u"MokSBStateRT", MOK_VENDOR_GUID, VOLATILE, {1});

	// SecureBoot unreadable: undetermined.
	fw.fail(Service::GetVariable, EFI_DEVICE_ERROR).when(reads(u"SecureBoot")).next();
	// With .next(), only the first SecureBoot read fails, so later SecureBoot reads succeed again.
	EXPECT_EQ(get_secure_boot_mode(), SECURE_BOOT_MODE_UNDETERMINED);
	EXPECT_EQ(console(), UNDETERMINED);

	// SetupMode unreadable counts as user mode; MokSBStateRT unreadable as enabled.
	fw.clear_console();
	// There is no .next() here, so every SetupMode read and every MokSBStateRT read fails from now
	// on.
	fw.fail(Service::GetVariable, EFI_DEVICE_ERROR).when(reads(u"SetupMode"));
	fw.fail(Service::GetVariable, EFI_DEVICE_ERROR).when(reads(u"MokSBStateRT"));
	EXPECT_EQ(get_secure_boot_mode(), SECURE_BOOT_MODE_ENABLED);
	EXPECT_EQ(console(), ENABLED);
}

TEST_F(SecureBoot, ReadsThatReportAnotherSizeAreNoAnswer)
{
	fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, NV, {1});
	fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, VOLATILE, {1});

	// A SecureBoot read that "succeeds" with no byte.
	fw.tamper(Service::GetVariable)
		.when(reads(u"SecureBoot"))
		.next()
		.out([](const Arguments &a) { a.set<UINTN>(3, 0); });
	// Argument 3 is the data-size output. It is overwritten with 0 after the firmware's successful
	// read.
	EXPECT_EQ(get_secure_boot_mode(), SECURE_BOOT_MODE_UNDETERMINED);
	EXPECT_EQ(console(), UNDETERMINED);

	// A SetupMode read that "succeeds" with more bytes than asked for does not count as setup
	// mode.
	fw.clear_console();
	// Every SetupMode read now reports 2 bytes even though SetupMode holds 1. A correct read would
	// give setup mode, and so disabled.
	fw.tamper(Service::GetVariable).when(reads(u"SetupMode")).out([](const Arguments &a) {
		a.set<UINTN>(3, 2);
	});
	EXPECT_EQ(get_secure_boot_mode(), SECURE_BOOT_MODE_ENABLED);
	EXPECT_EQ(console(), ENABLED);

	// A SecureBoot read that "succeeds" and writes nothing, neither size nor byte.
	fw.clear_console();
	// This answers the next GetVariable call, the SecureBoot read, with success and leaves all its
	// outputs as the stub passed them.
	fw.fail(Service::GetVariable, EFI_SUCCESS).next();
	EXPECT_EQ(get_secure_boot_mode(), SECURE_BOOT_MODE_UNDETERMINED);
	EXPECT_EQ(console(), UNDETERMINED);
}

// A firmware that reads "MokSBStateRT" but does not report its attributes: the variable counts as
// non-volatile, so its 1 does not turn Secure Boot off.
TEST_F(SecureBoot, MokSBStateRTWithoutItsAttributesTurnsNothingOff)
{
	fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, NV, {1});
	fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, VOLATILE, {0});
	fw.set_variable(u"MokSBStateRT", MOK_VENDOR_GUID, VOLATILE, {1});
	// The third GetVariable call is the MokSBStateRT read, after SecureBoot and SetupMode. Only
	// the size and data outputs are written, and the attributes output is not.
	fw.fail(Service::GetVariable, EFI_SUCCESS).nth(3).out([](const Arguments &a) {
		a.set<UINTN>(3, 1);
		*static_cast<uint8_t *>(a.at<void *>(4)) = 1;
	});
	EXPECT_EQ(get_secure_boot_mode(), SECURE_BOOT_MODE_ENABLED);
	EXPECT_EQ(console(), ENABLED);
}

TEST_F(SecureBoot, QuietHidesTheInformationButNotTheError)
{
	// The fixture restores the load value before the next test, so this setting does not leak.
	stub_log_level = QUIET_LOG_LEVEL;
	fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, NV, {1});
	EXPECT_EQ(get_secure_boot_mode(), SECURE_BOOT_MODE_ENABLED);
	EXPECT_EQ(console(), "");
	// A two-byte SecureBoot overwrites the one-byte value. The console was still empty, so only
	// the error line is expected.
	fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, NV, {1, 1});
	EXPECT_EQ(get_secure_boot_mode(), SECURE_BOOT_MODE_UNDETERMINED);
	EXPECT_EQ(console(), UNDETERMINED);
}

} // namespace
