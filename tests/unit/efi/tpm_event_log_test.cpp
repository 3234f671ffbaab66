// The TPM event log for the kernel: the measuring of crypto-agile events against the log's
// header, the copy of logs in both formats with the final events' length, every failure, and
// logs whose sizes, counts and addresses lie.
#include "tpm-event-log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "stub-fixture.h"

using namespace efi_stub;
using fakefw::Arguments;
using fakefw::FakeFirmware;
using fakefw::Service;
using fakefw::Tcg2;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

void put_u32(Bytes &bytes, size_t offset, uint32_t value)
{
	std::memcpy(bytes.data() + offset, &value, sizeof value);
}

constexpr UINT16 TPM_ALG_SHA384 = 0x000c;

Bytes digest(uint8_t value, size_t size = 32) { return Bytes(size, value); }

// A format-2 log: its TCG log header (65 bytes, so every later entry starts at an odd address)
// and two events of 60 and 70 bytes.
const Bytes HEADER = Tcg2::spec_id_header({{TPM_ALG_SHA256, 32}});
const Bytes EVENT_A = Tcg2::event2(0, 1, {{TPM_ALG_SHA256, digest(1)}}, Bytes(10, 0x11));
const Bytes EVENT_B = Tcg2::event2(9, 0xd, {{TPM_ALG_SHA256, digest(2)}}, Bytes(20, 0x22));
const size_t LAST_B = HEADER.size() + EVENT_A.size();

// A format-1 log of a 39-byte entry and a 37-byte one.
const Bytes LOG1_A = Tcg2::event1(0, 8, Bytes(7, 0x33), 0xaa);
const Bytes LOG1_B = Tcg2::event1(7, 1, Bytes(5, 0x44), 0xbb);

// Final events measuring 100, 0 and 50 bytes.
const Bytes FINAL_100 = Tcg2::event2(9, 6, {{TPM_ALG_SHA256, digest(3)}}, Bytes(50, 0x55));
const Bytes FINAL_0 = Tcg2::event2(9, 0, {{TPM_ALG_SHA256, digest(4)}}, {});
const Bytes FINAL_50 = Tcg2::event2(9, 1, {{TPM_ALG_SHA256, digest(5)}}, {});

// GetEventLog asked for the log in format (its first argument).
std::function<bool(const Arguments &)> asks_for(EFI_TCG2_EVENT_LOG_FORMAT format)
{
	return [format](const Arguments &a) {
		return a.at<EFI_TCG2_EVENT_LOG_FORMAT>(0) == format;
	};
}
constexpr EFI_TCG2_EVENT_LOG_FORMAT FORMAT_1 = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
constexpr EFI_TCG2_EVENT_LOG_FORMAT FORMAT_2 = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;

// TCG log header offsets.
constexpr size_t HEADER_TYPE = 4;
constexpr size_t HEADER_DIGEST = 8;
constexpr size_t HEADER_EVENT_SIZE = 28;
constexpr size_t HEADER_SIGNATURE = 32;
constexpr size_t HEADER_ALGORITHM_COUNT = 56;
constexpr size_t HEADER_DIGEST_SIZES = 60;

// ---- Measuring one event -----------------------------------------------------------------

struct SizeCase {
	const char *name;
	std::function<void(Bytes &)> change_header;
	Bytes event;
	uint32_t size;
};

void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

class TcgEvent2Size : public testing::TestWithParam<SizeCase> {};

TEST_P(TcgEvent2Size, Measured)
{
	const SizeCase &c = GetParam();
	Bytes header = Tcg2::spec_id_header({{TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}});
	if (c.change_header)
		c.change_header(header);
	// Both records at odd addresses, the event right behind the header as in a log.
	Bytes memory = Bytes(1, 0) + header + c.event;
	const uint8_t *at_header = memory.data() + 1;
	EXPECT_EQ(tcg_event2_size(at_header + header.size(), at_header), c.size);
}

const Bytes TWO_DIGESTS = Tcg2::event2(9, 6, {{TPM_ALG_SHA256, digest(1)}, {TPM_ALG_SHA1, digest(2, 20)}},
				       Bytes(5, 0x66));
constexpr uint32_t TWO_DIGESTS_SIZE = 12 + 34 + 22 + 4 + 5;

// TWO_DIGESTS with another EventSize (behind its two digests).
Bytes two_digests_with_event_size(uint32_t size)
{
	Bytes event = TWO_DIGESTS;
	put_u32(event, 12 + 34 + 22, size);
	return event;
}

INSTANTIATE_TEST_SUITE_P(Cases, TcgEvent2Size, testing::Values(
	// The digests in another order than the header lists them.
	SizeCase{"TwoDigests", {}, TWO_DIGESTS, TWO_DIGESTS_SIZE},
	SizeCase{"UnlistedAlgorithm", {},
		 Tcg2::event2(9, 6, {{TPM_ALG_SHA256, digest(1)}, {TPM_ALG_SHA384, digest(2, 48)}},
			      {}),
		 0},
	SizeCase{"DigestCountDiffers", {}, Tcg2::event2(9, 6, {{TPM_ALG_SHA256, digest(1)}}, {}),
		 0},
	SizeCase{"EmptyEventOfType0", {},
		 Tcg2::event2(9, 0, {{TPM_ALG_SHA256, digest(1)}, {TPM_ALG_SHA1, digest(2, 20)}}, {}),
		 0},
	SizeCase{"Type0WithData", {},
		 Tcg2::event2(9, 0, {{TPM_ALG_SHA256, digest(1)}, {TPM_ALG_SHA1, digest(2, 20)}},
			      Bytes(4, 0)),
		 12 + 34 + 22 + 4 + 4},
	SizeCase{"EmptyEventOfAnotherType", {},
		 Tcg2::event2(9, 1, {{TPM_ALG_SHA256, digest(1)}, {TPM_ALG_SHA1, digest(2, 20)}}, {}),
		 12 + 34 + 22 + 4},
	SizeCase{"HeaderPcrNotZero", [](Bytes &h) { h[0] = 1; }, TWO_DIGESTS, 0},
	SizeCase{"HeaderTypeNotNoAction", [](Bytes &h) { put_u32(h, HEADER_TYPE, 4); },
		 TWO_DIGESTS, 0},
	SizeCase{"HeaderDigestNotZero", [](Bytes &h) { h[HEADER_DIGEST + 19] = 1; },
		 TWO_DIGESTS, 0},
	SizeCase{"SignatureDiffersInOneByte", [](Bytes &h) { h[HEADER_SIGNATURE + 14] = '4'; },
		 TWO_DIGESTS, 0},
	SizeCase{"SignatureWithoutItsNul", [](Bytes &h) { h[HEADER_SIGNATURE + 15] = ' '; },
		 TWO_DIGESTS, 0},
	SizeCase{"NoAlgorithms",
		 [](Bytes &h) { put_u32(h, HEADER_ALGORITHM_COUNT, 0); },
		 Tcg2::event2(9, 6, {}, Bytes(4, 0)), 0},
	// A count the header's own event data cannot hold (its list has two entries): refused
	// before the list is searched, however many digests the event claims.
	SizeCase{"AlgorithmCountBeyondTheHeader",
		 [](Bytes &h) { put_u32(h, HEADER_ALGORITHM_COUNT, 0x20000000); },
		 [] {
			 Bytes e = TWO_DIGESTS;
			 put_u32(e, 8, 0x20000000);
			 return e;
		 }(),
		 0},
	// The header lists SHA-1 twice, with 20 and 32 bytes; the event has both.
	SizeCase{"HeaderNamesAnAlgorithmTwice",
		 [](Bytes &h) { h[HEADER_DIGEST_SIZES + 4] = TPM_ALG_SHA1; },
		 Tcg2::event2(9, 6, {{TPM_ALG_SHA1, digest(1, 20)}, {TPM_ALG_SHA1, digest(2, 32)}},
			      Bytes(5, 0x66)),
		 0},
	SizeCase{"HeaderEventSizeTooSmallForItsList",
		 [](Bytes &h) { put_u32(h, HEADER_EVENT_SIZE, 28 + 4); }, TWO_DIGESTS, 0},
	// An event whose data would run past 4 GiB measures 0 instead of a wrapped size.
	SizeCase{"DataBeyondTheAddressSpace", {}, two_digests_with_event_size(0xffffffff), 0}),
	[](const auto &info) { return std::string(info.param.name); });

// ---- Installing the log --------------------------------------------------------------------

struct Expected {
	bool installed;
	uint8_t version = 0;
	Bytes log = {};
	uint32_t final_events_length = 0;
	std::string console = "";
};

struct LogCase {
	const char *name;
	std::function<void(FakeFirmware &, Tcg2 &)> set_up;
	Expected expected;
};

void PrintTo(const LogCase &c, std::ostream *os) { *os << c.name; }

class TpmEventLog : public efi_test::StubTest, public testing::WithParamInterface<LogCase> {};

TEST_P(TpmEventLog, Installed)
{
	const LogCase &c = GetParam();
	const Expected &e = c.expected;
	Tcg2 &tcg2 = fw.enable_tcg2();
	c.set_up(fw, tcg2);
	const size_t pool_before = fw.pool_blocks_in_use();

	install_tpm_event_log();

	EXPECT_EQ(console(), e.console);
	const auto *table = static_cast<const uint8_t *>(fw.config_table(KOVRA_EFI_EVENT_LOG_TABLE_GUID));
	if (!e.installed) {
		EXPECT_EQ(table, nullptr);
		EXPECT_EQ(fw.pool_blocks_in_use(), pool_before) << "nothing stays allocated";
		return;
	}
	ASSERT_NE(table, nullptr);
	const auto pool = fw.pool_block(table);
	ASSERT_TRUE(pool);
	EXPECT_EQ(pool->type, EfiACPIReclaimMemory);
	ASSERT_EQ(pool->size, e.log.size() + 12);
	tpm_event_log_table head;
	std::memcpy(&head, table, sizeof head);
	EXPECT_EQ(head.log_size, e.log.size());
	EXPECT_EQ(head.final_events_length, e.final_events_length);
	EXPECT_EQ(head.log_version, e.version);
	EXPECT_EQ(Bytes(table + 9, table + 9 + e.log.size()), e.log);
	EXPECT_EQ(Bytes(table + 9 + e.log.size(), table + 12 + e.log.size()), Bytes(3, 0))
		<< "the block is zeroed before it is filled";
}

const Bytes LOG2 = HEADER + EVENT_A + EVENT_B;
const Bytes LOG1 = LOG1_A + LOG1_B;

void set_log2(Tcg2 &tcg2, const Bytes &log = LOG2, size_t last = LAST_B)
{
	tcg2.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log, last);
}

void set_log1(Tcg2 &tcg2, const Bytes &last_entry = LOG1_B)
{
	tcg2.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, LOG1_A + last_entry, LOG1_A.size());
}
const std::string ALLOCATION_ERROR =
	"EFI stub: ERROR: Unable to allocate memory for event log\r\n";

INSTANTIATE_TEST_SUITE_P(Cases, TpmEventLog, testing::Values(
	LogCase{"Format2",
		[](FakeFirmware &, Tcg2 &t) { set_log2(t); },
		{true, 2, LOG2}},
	LogCase{"Format2WithFinalEvents",
		[](FakeFirmware &, Tcg2 &t) {
			set_log2(t);
			t.install_final_events(2, FINAL_100 + FINAL_50);
		},
		{true, 2, LOG2, 150}},
	// The event that measures 0 leaves the walk where it is: the third is never reached.
	LogCase{"FinalEventsStopAtOneThatDoesNotMeasure",
		[](FakeFirmware &, Tcg2 &t) {
			set_log2(t);
			t.install_final_events(3, FINAL_100 + FINAL_0 + FINAL_50);
		},
		{true, 2, LOG2, 100}},
	LogCase{"FinalEventsCountWithTheSignBitSet",
		[](FakeFirmware &, Tcg2 &t) {
			set_log2(t);
			t.install_final_events(0x80000000, FINAL_100);
		},
		{true, 2, LOG2, 0}},
	LogCase{"FinalEventsCountInTheHighHalfOnly",
		[](FakeFirmware &, Tcg2 &t) {
			set_log2(t);
			t.install_final_events(0x100000000, FINAL_100);
		},
		{true, 2, LOG2, 0}},
	LogCase{"NoFinalEvents",
		[](FakeFirmware &, Tcg2 &t) {
			set_log2(t);
			t.install_final_events(0, FINAL_100);
		},
		{true, 2, LOG2, 0}},
	// The final events are not consulted for format 1.
	LogCase{"Format2FailsFormat1Copied",
		[](FakeFirmware &fw, Tcg2 &t) {
			set_log2(t);
			set_log1(t);
			t.install_final_events(1, FINAL_100);
			fw.fail(Tcg2::GetEventLog, EFI_DEVICE_ERROR).when(asks_for(FORMAT_2));
		},
		{true, 1, LOG1, 0}},
	LogCase{"NoFormat2LogFormat1Copied",
		[](FakeFirmware &, Tcg2 &t) { set_log1(t); },
		{true, 1, LOG1, 0}},
	LogCase{"BothFormatsFail",
		[](FakeFirmware &fw, Tcg2 &t) {
			set_log2(t);
			set_log1(t);
			fw.fail(Tcg2::GetEventLog, EFI_DEVICE_ERROR);
		},
		{false}},
	LogCase{"NoLogAtAll", [](FakeFirmware &, Tcg2 &) {}, {false}},
	// An empty log: a 12-byte block; the final events still count against the header.
	LogCase{"EmptyFormat2Log",
		[](FakeFirmware &, Tcg2 &t) {
			t.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, HEADER, std::nullopt);
			t.install_final_events(1, FINAL_100);
		},
		{true, 2, {}, 100}},
	// A log of its header alone: the header is its last entry and is sized as the header it
	// is (32 bytes and its event data), not as a crypto-agile event; the final events still
	// count against it.
	LogCase{"Format2LogOfItsHeaderAlone",
		[](FakeFirmware &, Tcg2 &t) {
			set_log2(t, HEADER, 0);
			t.install_final_events(1, FINAL_100);
		},
		{true, 2, HEADER, 100}},
	LogCase{"EmptyFormat1Log",
		[](FakeFirmware &, Tcg2 &t) {
			t.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, LOG1_A, std::nullopt);
		},
		{true, 1, {}, 0}},
	// The last entry measures 0: the copy ends right before it.
	LogCase{"HeaderSignatureDiffers",
		[](FakeFirmware &, Tcg2 &t) {
			Bytes header = HEADER;
			header[HEADER_SIGNATURE] = 'X';
			set_log2(t, header + EVENT_A + EVENT_B);
			t.install_final_events(1, FINAL_100);
		},
		{true, 2,
		 [] {
			 Bytes h = HEADER;
			 h[HEADER_SIGNATURE] = 'X';
			 return h + EVENT_A;
		 }(),
		 0}},
	LogCase{"LastEntryWithAnUnlistedAlgorithm",
		[](FakeFirmware &, Tcg2 &t) {
			set_log2(t, HEADER + EVENT_A +
					    Tcg2::event2(9, 1, {{TPM_ALG_SHA1, digest(2, 20)}}, {}));
		},
		{true, 2, HEADER + EVENT_A}},
	LogCase{"LastEntryEmptyOfType0",
		[](FakeFirmware &, Tcg2 &t) { set_log2(t, HEADER + EVENT_A + FINAL_0); },
		{true, 2, HEADER + EVENT_A}},
	LogCase{"AllocationFails",
		[](FakeFirmware &fw, Tcg2 &t) {
			set_log2(t);
			fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES);
		},
		{false, 0, {}, 0, ALLOCATION_ERROR}},
	LogCase{"InstallationFails",
		[](FakeFirmware &fw, Tcg2 &t) {
			set_log2(t);
			fw.fail(Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES);
		},
		{false}},
	// Addresses and sizes that do not add up: nothing is copied, and nothing is said.
	// The log's start and last entry swapped: the last entry (39 bytes) lies 39 bytes before
	// the start, which a 64-bit sum would turn into an empty log.
	LogCase{"LastEntryBeforeTheLog",
		[](FakeFirmware &fw, Tcg2 &t) {
			set_log1(t);
			fw.tamper(Tcg2::GetEventLog).when(asks_for(FORMAT_1)).out([](const Arguments &a) {
				*a.at<EFI_PHYSICAL_ADDRESS *>(1) += LOG1_A.size();
				*a.at<EFI_PHYSICAL_ADDRESS *>(2) -= LOG1_A.size();
			});
		},
		{false}},
	// The low half of the location is the real log; the firmware's address is not.
	LogCase{"EmptyLogAbove4GiB",
		[](FakeFirmware &fw, Tcg2 &t) {
			t.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, HEADER, std::nullopt);
			t.install_final_events(1, FINAL_100);
			fw.tamper(Tcg2::GetEventLog).when(asks_for(FORMAT_2)).out([](const Arguments &a) {
				*a.at<EFI_PHYSICAL_ADDRESS *>(1) += uint64_t{1} << 32;
			});
		},
		{false}},
	// 32 + EventSize of the last entry would wrap the log's size to a few bytes less than
	// the entries before it.
	LogCase{"Format1LastEntryRunsPast4GiB",
		[](FakeFirmware &, Tcg2 &t) {
			Bytes last = Tcg2::event1(7, 1, {});
			put_u32(last, 28, 0xffffffff);
			set_log1(t, last);
		},
		{false}},
	// The same for a format-2 log of its header alone.
	LogCase{"Format2HeaderAloneRunsPast4GiB",
		[](FakeFirmware &, Tcg2 &t) {
			Bytes header = HEADER;
			put_u32(header, HEADER_EVENT_SIZE, 0xffffffff);
			set_log2(t, header, 0);
		},
		{false}},
	// A last entry whose EventSize takes its end one byte past 4 GiB: the size fits 32 bits,
	// the copy would wrap around the address space.
	LogCase{"Format1LogEndsPast4GiB",
		[](FakeFirmware &fw, Tcg2 &t) {
			set_log1(t);
			fw.fail(Tcg2::GetEventLog, EFI_NOT_FOUND).when(asks_for(FORMAT_2));
			fw.tamper(Tcg2::GetEventLog).when(asks_for(FORMAT_1)).out([](const Arguments &a) {
				const EFI_PHYSICAL_ADDRESS last = *a.at<EFI_PHYSICAL_ADDRESS *>(2);
				const auto size = static_cast<uint32_t>((uint64_t{1} << 32) - last - 32 + 1);
				std::memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(last) + 28), &size,
					    sizeof size);
			});
		},
		{false}}),
	[](const auto &info) { return std::string(info.param.name); });

// ---- Final events that claim more than their table holds ----------------------------------

// The table ends where readable memory ends, so a walk that reads past its last event faults.
// The log is the case's header alone, empty (no last entry), as the final events are all that
// is measured here.
struct TableCase {
	const char *name;
	Bytes header;
	uint64_t number_of_events;
	Bytes events;
	// Changes the events once the table is placed, knowing where they lie.
	std::function<void(uint8_t *events)> placed;
	uint32_t final_events_length;
};

void PrintTo(const TableCase &c, std::ostream *os) { *os << c.name; }

class FinalEventsTable : public efi_test::StubTest, public testing::WithParamInterface<TableCase> {};

TEST_P(FinalEventsTable, CountedWithinTheTable)
{
	const TableCase &c = GetParam();
	fw.enable_tcg2().set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, c.header, std::nullopt);
	efi_test::GuardedBytes table(Tcg2::final_events_table(c.number_of_events, c.events));
	if (c.placed)
		c.placed(table.get() + sizeof(EFI_TCG2_FINAL_EVENTS_TABLE));
	fw.add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, table.get());

	install_tpm_event_log();

	const auto *head = static_cast<const tpm_event_log_table *>(
		fw.config_table(KOVRA_EFI_EVENT_LOG_TABLE_GUID));
	ASSERT_NE(head, nullptr);
	EXPECT_EQ(head->final_events_length, c.final_events_length);
}

// A final event of one SHA-256 digest whose EventSize claims data_size bytes, of which none
// are there: the table ends behind the size.
constexpr size_t FINAL_HEAD = 12 + 2 + 32 + 4; // up to the event data
Bytes claiming(uint32_t data_size)
{
	Bytes event = Tcg2::event2(9, 6, {{TPM_ALG_SHA256, digest(7)}}, {});
	put_u32(event, FINAL_HEAD - 4, data_size);
	return event;
}

// A final event of exactly size bytes, its data all there.
Bytes event_of(uint32_t size)
{
	return Tcg2::event2(9, 6, {{TPM_ALG_SHA256, digest(8)}}, Bytes(size - FINAL_HEAD, 0x88));
}

// A header that lists SHA-256 twice, 32 and 64 bytes, and an event written as it says. The
// measure takes the first size for both digests, so it would read the EventSize 32 bytes into
// the second digest: there lies 0x800, an event that runs 2 KiB past the table.
const Bytes TWICE_SHA256 = Tcg2::spec_id_header({{TPM_ALG_SHA256, 32}, {TPM_ALG_SHA256, 64}});
const Bytes WRITTEN_FOR_TWICE_SHA256 = [] {
	Bytes second = digest(6, 64);
	put_u32(second, 32, 0x800);
	return Tcg2::event2(9, 6, {{TPM_ALG_SHA256, digest(5)}, {TPM_ALG_SHA256, second}},
			    Bytes(8, 0x77));
}();

constexpr uint32_t MAX_FINAL_EVENT = 1u << 20;

INSTANTIATE_TEST_SUITE_P(Cases, FinalEventsTable, testing::Values(
	// Counted, this event would hand the kernel about 2 GiB and put the walk's next read
	// 2 GiB past the table, at a position the sanitizer build reports if it is ever formed
	// as a pointer.
	TableCase{"EventOf0x7ffffff0Bytes", HEADER, 3, FINAL_100 + claiming(0x7ffffff0), {}, 100},
	// An event whose claimed data ends exactly at 4 GiB, wherever the table lies: counted,
	// it would put the next position at 4 GiB, address 0 as a 32-bit pointer.
	TableCase{"EventEndingAt4GiB", HEADER, 3, FINAL_100 + claiming(0),
		  [](uint8_t *events) {
			  uint8_t *event = events + FINAL_100.size();
			  const auto to_end = static_cast<uint32_t>(
				  (uint64_t{1} << 32) - reinterpret_cast<uintptr_t>(event) - FINAL_HEAD);
			  std::memcpy(event + FINAL_HEAD - 4, &to_end, sizeof to_end);
		  },
		  100},
	// The largest event counted, then one a byte larger.
	TableCase{"EventOf1MiB", HEADER, 2, event_of(MAX_FINAL_EVENT) + FINAL_50, {},
		  MAX_FINAL_EVENT + 50},
	TableCase{"EventOf1MiBAndAByte", HEADER, 2,
		  FINAL_100 + claiming(MAX_FINAL_EVENT + 1 - FINAL_HEAD), {}, 100},
	// Every event measures 0 against such a header.
	TableCase{"HeaderNamesAnAlgorithmTwice", TWICE_SHA256, 2,
		  WRITTEN_FOR_TWICE_SHA256 + WRITTEN_FOR_TWICE_SHA256, {}, 0}),
	[](const auto &info) { return std::string(info.param.name); });

class TpmEventLogAbsent : public efi_test::StubTest {};

TEST_F(TpmEventLogAbsent, NoTcg2DoesNothing)
{
	install_tpm_event_log();
	EXPECT_EQ(fw.call_count(Service::AllocatePool), 0u);
	EXPECT_EQ(fw.config_table(KOVRA_EFI_EVENT_LOG_TABLE_GUID), nullptr);
	EXPECT_EQ(console(), "");
}

TEST_F(TpmEventLogAbsent, Format2AskedFirstThenFormat1)
{
	fw.enable_tcg2();
	std::vector<EFI_TCG2_EVENT_LOG_FORMAT> formats;
	fw.tamper(Tcg2::GetEventLog).out([&](const Arguments &a) {
		formats.push_back(a.at<EFI_TCG2_EVENT_LOG_FORMAT>(0));
	});
	install_tpm_event_log();
	EXPECT_EQ(formats, (std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2, 1}));
}

} // namespace
