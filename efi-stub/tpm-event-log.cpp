// The TPM event log for the kernel: the firmware's log as it stands before the exit, copied into
// a configuration table, with the bytes of final events logged since GetEventLog.
//
// Everything in the log is firmware memory: its words may lie at any byte alignment and are read
// a byte at a time, and every size, count and address taken from it is checked against what it
// is used for before it is used.
#include "tpm-event-log.h"

#include <string.h>

#include "console.h"
#include "firmware.h"
#include "uefi/tcg2.h"

namespace efi_stub {

namespace {

// TCG log header (a TCG_PCR_EVENT) offsets, from the record's start.
constexpr uint32_t PCR_EVENT_TYPE = offsetof(TCG_PCR_EVENT, EventType);
constexpr uint32_t PCR_EVENT_DIGEST = offsetof(TCG_PCR_EVENT, Digest);
constexpr uint32_t PCR_EVENT_SIZE = offsetof(TCG_PCR_EVENT, EventSize);
constexpr uint32_t PCR_EVENT_DATA = sizeof(TCG_PCR_EVENT);
constexpr uint32_t SPEC_ID_ALGORITHM_COUNT =
	PCR_EVENT_DATA + offsetof(TCG_EfiSpecIDEventStruct, numberOfAlgorithms);
constexpr uint32_t SPEC_ID_DIGEST_SIZES = PCR_EVENT_DATA + sizeof(TCG_EfiSpecIDEventStruct);
constexpr uint32_t DIGEST_SIZE_ENTRY = sizeof(TCG_EfiSpecIdEventAlgorithmSize);

// TCG_PCR_EVENT2 offsets.
constexpr uint32_t PCR_EVENT2_TYPE = offsetof(TCG_PCR_EVENT2_HEAD, EventType);
constexpr uint32_t PCR_EVENT2_DIGEST_COUNT = offsetof(TCG_PCR_EVENT2_HEAD, DigestCount);
constexpr uint32_t PCR_EVENT2_DIGESTS = sizeof(TCG_PCR_EVENT2_HEAD);

constexpr uint32_t FINAL_EVENTS_COUNT = offsetof(EFI_TCG2_FINAL_EVENTS_TABLE, NumberOfEvents);
constexpr uint32_t FINAL_EVENTS_ENTRIES = sizeof(EFI_TCG2_FINAL_EVENTS_TABLE);

// The largest final event counted (its digests and data included): a real event carries a
// device path, a variable's contents, a partition table or a command line, tens of KiB at most.
constexpr uint32_t MAX_FINAL_EVENT = 1u << 20;

// The zero bytes behind the copy.
constexpr uint32_t EVENT_LOG_TABLE_TAIL = 3;
constexpr uint32_t EVENT_LOG_TABLE_OVERHEAD = sizeof(tpm_event_log_table) + EVENT_LOG_TABLE_TAIL;

// Little-endian words at any alignment.
uint16_t read_u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t read_u32(const uint8_t *p) { return read_u16(p) | static_cast<uint32_t>(read_u16(p + 2)) << 16; }
uint64_t read_u64(const uint8_t *p) { return read_u32(p) | static_cast<uint64_t>(read_u32(p + 4)) << 32; }

// Whether bytes bytes at offset from the firmware address lie below 4 GiB.
bool fits(uint64_t address, uint64_t offset, uint64_t bytes)
{
	return address + offset + bytes <= ADDRESS_SPACE_END;
}

bool fits(const uint8_t *base, uint64_t offset, uint64_t bytes)
{
	return fits(address_of(base), offset, bytes);
}

// The bytes at offset from the firmware address, once fits has placed them below 4 GiB.
const uint8_t *bytes_at(uint64_t address, uint64_t offset)
{
	return pointer_at<const uint8_t>(address + offset);
}

// The algorithm count of a valid TCG log header, else 0. Its digest-size list must lie inside
// the header's own event data and name each algorithm once.
uint32_t spec_id_algorithm_count(const uint8_t *header)
{
	if (!fits(header, 0, SPEC_ID_DIGEST_SIZES))
		return 0;
	if (read_u32(header) != 0 || read_u32(header + PCR_EVENT_TYPE) != EV_NO_ACTION)
		return 0;
	for (uint32_t i = 0; i < sizeof(TCG_PCR_EVENT::Digest); ++i)
		if (header[PCR_EVENT_DIGEST + i] != 0)
			return 0;
	if (memcmp(header + PCR_EVENT_DATA, TCG_EVENT03_SIGNATURE, sizeof TCG_EVENT03_SIGNATURE) != 0)
		return 0;
	const uint32_t count = read_u32(header + SPEC_ID_ALGORITHM_COUNT);
	const uint32_t event_size = read_u32(header + PCR_EVENT_SIZE);
	const uint32_t list_room = SPEC_ID_DIGEST_SIZES - PCR_EVENT_DATA;
	if (event_size < list_room || count > (event_size - list_room) / DIGEST_SIZE_ENTRY)
		return 0;
	if (!fits(header, SPEC_ID_DIGEST_SIZES, uint64_t{count} * DIGEST_SIZE_ENTRY))
		return 0;
	// A digest of an algorithm listed twice has two sizes; the measure would step over it by
	// the first and read digest bytes as the next algorithm or as the event's size. A list
	// longer than the 2^16 algorithm ids names one twice.
	if (count > UINT16_MAX + 1u)
		return 0;
	const uint8_t *list = header + SPEC_ID_DIGEST_SIZES;
	for (uint32_t i = 1; i < count; ++i)
		for (uint32_t j = 0; j < i; ++j)
			if (read_u16(list + i * DIGEST_SIZE_ENTRY) == read_u16(list + j * DIGEST_SIZE_ENTRY))
				return 0;
	return count;
}

// The digest size the header lists first for algorithm, or none (-1).
int32_t listed_digest_size(const uint8_t *header, uint32_t count, uint16_t algorithm)
{
	const uint8_t *entry = header + SPEC_ID_DIGEST_SIZES;
	for (uint32_t i = 0; i < count; ++i, entry += DIGEST_SIZE_ENTRY)
		if (read_u16(entry) == algorithm)
			return read_u16(entry + 2);
	return -1;
}

// tcg_event2_size for the event at a firmware address, against a header whose algorithm count
// spec_id_algorithm_count gave. The event measures 0 when it would be larger than max_size,
// and nothing from max_size bytes past its start on is read. The address stays an integer:
// the bytes at an offset from it become a pointer only once fits has placed them below 4 GiB,
// so a position beyond the address space never wraps round to readable memory.
uint32_t event2_size_at(uint64_t event, const uint8_t *header, uint32_t count,
			uint64_t max_size)
{
	const auto readable = [&](uint64_t offset, uint64_t bytes) {
		return offset + bytes <= max_size && fits(event, offset, bytes);
	};
	if (count == 0 || !readable(0, PCR_EVENT2_DIGESTS) ||
	    read_u32(bytes_at(event, PCR_EVENT2_DIGEST_COUNT)) != count)
		return 0;

	uint64_t offset = PCR_EVENT2_DIGESTS;
	for (uint32_t i = 0; i < count; ++i) {
		if (!readable(offset, sizeof(uint16_t)))
			return 0;
		const int32_t digest_size =
			listed_digest_size(header, count, read_u16(bytes_at(event, offset)));
		if (digest_size < 0)
			return 0;
		offset += sizeof(uint16_t) + static_cast<uint32_t>(digest_size);
	}
	if (!readable(offset, sizeof(uint32_t)))
		return 0;
	const uint32_t data_size = read_u32(bytes_at(event, offset));
	if (read_u32(bytes_at(event, PCR_EVENT2_TYPE)) == 0 && data_size == 0)
		return 0;
	const uint64_t size = offset + sizeof(uint32_t) + data_size;
	if (!readable(0, size))
		return 0;
	return static_cast<uint32_t>(size);
}

} // namespace

uint32_t tcg_event2_size(const uint8_t *event, const uint8_t *header)
{
	return event2_size_at(address_of(event), header, spec_id_algorithm_count(header),
			      ADDRESS_SPACE_END);
}

namespace {

// The log's bytes from its start through the end of its last entry, or none (-1) when that
// range does not lie below 4 GiB.
int64_t event_log_size(uint64_t location, uint64_t last_entry, uint8_t version)
{
	if (last_entry == 0)
		return 0;
	if (last_entry < location || last_entry >= ADDRESS_SPACE_END)
		return -1;
	const uint8_t *last = pointer_at<const uint8_t>(last_entry);
	uint64_t last_size;
	// Every entry of a format-1 log, and the header of a format-2 log (its last entry when
	// it holds nothing else), is a TCG_PCR_EVENT.
	if (version == 1 || last_entry == location) {
		if (!fits(last, 0, sizeof(TCG_PCR_EVENT)))
			return -1;
		last_size = sizeof(TCG_PCR_EVENT) + uint64_t{read_u32(last + PCR_EVENT_SIZE)};
	} else {
		last_size = tcg_event2_size(last, pointer_at<const uint8_t>(location));
	}
	if (!fits(last, 0, last_size))
		return -1;
	return static_cast<int64_t>(last_entry - location + last_size);
}

// The bytes of final events the firmware's table holds now, measured against the log's
// header. The walk stops at the first event that does not measure, as every later one would
// then be measured at the same place, and at the first event larger than MAX_FINAL_EVENT,
// which no firmware logs: its size is what a broken table says, and the next event would be
// read where that size puts it, far past the table.
uint32_t final_events_length(const uint8_t *header)
{
	const auto *table = find_config_table<const uint8_t>(EFI_TCG2_FINAL_EVENTS_TABLE_GUID);
	if (!table || !fits(table, 0, FINAL_EVENTS_ENTRIES))
		return 0;
	const uint64_t number_of_events = read_u64(table + FINAL_EVENTS_COUNT);
	const uint32_t algorithms = spec_id_algorithm_count(header);
	if (number_of_events == 0 || algorithms == 0)
		return 0;
	// The low half, read as a signed count: 2^31 and more count nothing.
	int32_t count = static_cast<int32_t>(static_cast<uint32_t>(number_of_events));
	// The walk's position is an integer: events + length is measured as an address, and
	// only what lies below 4 GiB is read.
	const uint64_t events = uint64_t{address_of(table)} + FINAL_EVENTS_ENTRIES;
	uint32_t length = 0;
	// Each size keeps its event below 4 GiB, so the sum stays within 32 bits.
	for (; count > 0; --count) {
		const uint32_t size = event2_size_at(events + length, header, algorithms, MAX_FINAL_EVENT);
		if (size == 0)
			break;
		length += size;
	}
	return length;
}

} // namespace

void install_tpm_event_log()
{
	auto *tcg2 = locate_protocol<EFI_TCG2_PROTOCOL>();
	if (!tcg2)
		return;

	EFI_PHYSICAL_ADDRESS location = 0;
	EFI_PHYSICAL_ADDRESS last_entry = 0;
	BOOLEAN truncated = 0;
	uint8_t version = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
	EFI_STATUS status = tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location,
					      &last_entry, &truncated);
	if (status != EFI_SUCCESS || location == 0) {
		version = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
		status = tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &location,
					   &last_entry, &truncated);
		if (status != EFI_SUCCESS || location == 0)
			return;
	}
	// A log the stub cannot reach whole is left to the firmware.
	if (location >= ADDRESS_SPACE_END)
		return;
	const int64_t log_size = event_log_size(location, last_entry, version);
	if (log_size < 0 || static_cast<uint64_t>(log_size) > UINT32_MAX - EVENT_LOG_TABLE_OVERHEAD)
		return;

	const uint32_t size = static_cast<uint32_t>(log_size);
	pool_block block;
	if (block.allocate(size + EVENT_LOG_TABLE_OVERHEAD, EfiACPIReclaimMemory) != EFI_SUCCESS) {
		STUB_ERROR("Unable to allocate memory for event log\n");
		return;
	}
	const uint8_t *log = pointer_at<const uint8_t>(location);
	const tpm_event_log_table head{
		size, version == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 ? final_events_length(log) : 0,
		version};
	auto *bytes = block.as<uint8_t>();
	memset(bytes, 0, size + EVENT_LOG_TABLE_OVERHEAD);
	memcpy(bytes, &head, sizeof head);
	memcpy(bytes + sizeof head, log, size);

	if (install_config_table(KOVRA_EFI_EVENT_LOG_TABLE_GUID, bytes) == EFI_SUCCESS)
		block.release(); // the kernel's from now on
}

} // namespace efi_stub
