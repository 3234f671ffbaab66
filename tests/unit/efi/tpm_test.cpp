// TPM measurements: the tagged event records, and every way a measurement fails.
#include "tpm.h"

#include <gtest/gtest.h>

#include <cstring>

#include "stub-fixture.h"

using namespace efi_stub;
using fakefw::Service;

namespace {

// Each test gets the fixture's fake firmware fw and its console() text.
class Tpm : public efi_test::StubTest {};

// Appends text with its terminating NUL, so each expected record ends in a C string.
std::vector<uint8_t> with_text(std::vector<uint8_t> head, const char *text)
{
	head.insert(head.end(), text, text + std::strlen(text) + 1);
	return head;
}

TEST_F(Tpm, TaggedEventRecords)
{
	struct Case {
		measurement_event event;
		std::vector<uint8_t> record;
	};
	const Case cases[] = {
		{measurement_event::INITRD,
		 with_text({39, 0, 0, 0, 14, 0, 0, 0, 1, 0, 9, 0, 0, 0, 6, 0, 0, 0,
			    0xec, 0x22, 0x3b, 0x8f, 13, 0, 0, 0},
			   "Kovra initrd")},
		{measurement_event::LOAD_OPTIONS,
		 with_text({52, 0, 0, 0, 14, 0, 0, 0, 1, 0, 9, 0, 0, 0, 6, 0, 0, 0,
			    0xed, 0x22, 0x3b, 0x8f, 26, 0, 0, 0},
			   "LOADED_IMAGE::LoadOptions")},
	};
	fw.enable_tcg2();
	for (const Case &c : cases) {
		// Checks the expected table itself: 26 header bytes plus the text and its NUL, so 26 + 13
		// = 39 for INITRD and 26 + 26 = 52 for LOAD_OPTIONS.
		ASSERT_EQ(c.record.size(), c.event == measurement_event::INITRD ? 39u : 52u);
		EXPECT_EQ(tpm_measure_data(0x40001000, 0x1234, c.event), EFI_SUCCESS);
		// back() is the measurement this iteration added, because the cases run in order on one
		// firmware.
		const fakefw::Measurement &m = fw.measurements().back();
		EXPECT_EQ(m.event, c.record);
		EXPECT_EQ(m.flags, 0u);
		EXPECT_EQ(m.data, 0x40001000u);
		EXPECT_EQ(m.length, 0x1234u);
	}
	// The record's pool block is freed after each measurement, and success prints nothing.
	EXPECT_EQ(fw.pool_blocks_in_use(), 0u);
	EXPECT_EQ(console(), "");
}

TEST_F(Tpm, SizeZeroIsPassedOn)
{
	fw.enable_tcg2();
	// A zero length is passed on to the firmware as it is, not rejected.
	EXPECT_EQ(tpm_measure_data(0x1000, 0, measurement_event::INITRD), EFI_SUCCESS);
	ASSERT_EQ(fw.measurements().size(), 1u);
	EXPECT_EQ(fw.measurements()[0].length, 0u);
}

TEST_F(Tpm, NoTcg2IsSilent)
{
	EXPECT_EQ(tpm_measure_data(0x1000, 16, measurement_event::LOAD_OPTIONS), EFI_UNSUPPORTED);
	// Without TCG2 the call returns before allocating a record.
	EXPECT_EQ(fw.call_count(Service::AllocatePool), 0u);
	EXPECT_EQ(console(), "");
}

TEST_F(Tpm, Failures)
{
	struct Case {
		const char *what;
		fakefw::CallName failing;
		EFI_STATUS status;
		measurement_event event;
		unsigned measured;
		std::string warning;
	};
	const Case cases[] = {
		{"record allocation", Service::AllocatePool, EFI_OUT_OF_RESOURCES,
		 measurement_event::INITRD, 0,
		 "EFI stub: WARNING: Failed to measure data for event 0: 0x80000009\r\n"},
		{"HashLogExtendEvent", fakefw::Tcg2::HashLogExtendEvent, EFI_DEVICE_ERROR,
		 measurement_event::LOAD_OPTIONS, 1,
		 "EFI stub: WARNING: Failed to measure data for event 1: 0x80000007\r\n"},
	};
	fw.enable_tcg2();
	for (const Case &c : cases) {
		// The call count accumulates across cases, so only the difference belongs to this case.
		const size_t measured_before = fw.call_count(fakefw::Tcg2::HashLogExtendEvent);
		// Only the next call of that name fails, which leaves a working firmware for the following
		// case.
		fw.fail(c.failing, c.status).next();
		fw.clear_console();
		EXPECT_EQ(tpm_measure_data(0x1000, 16, c.event), c.status) << c.what;
		EXPECT_EQ(fw.call_count(fakefw::Tcg2::HashLogExtendEvent) - measured_before, c.measured)
			<< c.what;
		EXPECT_EQ(fw.pool_blocks_in_use(), 0u) << c.what << ": the record is freed";
		EXPECT_EQ(console(), c.warning) << c.what;
	}
	// Neither failure leaves a logged measurement.
	EXPECT_TRUE(fw.measurements().empty());
}

TEST_F(Tpm, QuietHidesTheWarning)
{
	fw.enable_tcg2();
	// The first HashLogExtendEvent fails; the quiet level hides the warning but the status is
	// still returned.
	fw.fail(fakefw::Tcg2::HashLogExtendEvent, EFI_DEVICE_ERROR).nth(1);
	stub_log_level = QUIET_LOG_LEVEL;
	EXPECT_EQ(tpm_measure_data(0x1000, 16, measurement_event::INITRD), EFI_DEVICE_ERROR);
	EXPECT_EQ(console(), "");
}

} // namespace
