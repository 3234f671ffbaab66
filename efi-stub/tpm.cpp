// TPM measurement of loaded data through the TCG2 protocol.
#include "tpm.h"

#include <string.h>

#include "console.h"
#include "firmware.h"

namespace efi_stub {

namespace {

// This is the record's fixed part, the TCG2 event head followed by the tagged-event head. The
// description starts at this offset, and the assertion pins the packed layout at 26 bytes.
constexpr uint32_t TCG2_EVENT_RECORD_HEADER = sizeof(EFI_TCG2_EVENT) + sizeof(TCG_PCClientTaggedEvent);
static_assert(TCG2_EVENT_RECORD_HEADER == 26);

constexpr uint32_t LOADED_DATA_PCR = 9;

} // namespace

// The table is indexed by measurement_event. data_len counts the NUL, so sizeof "Kovra initrd" is
// 13.
constexpr measurement_event_row measurement_event_table[2] = {
	{LOADED_DATA_PCR, 0x8f3b22ec, sizeof "Kovra initrd", "Kovra initrd"},
	{LOADED_DATA_PCR, 0x8f3b22ed, sizeof "LOADED_IMAGE::LoadOptions",
	 "LOADED_IMAGE::LoadOptions"},
};

EFI_STATUS tpm_measure_data(uint32_t address, uint32_t size, measurement_event event)
{
	auto *tcg2 = locate_protocol<EFI_TCG2_PROTOCOL>();
	if (!tcg2)
		return EFI_UNSUPPORTED;

	// event must be one of the two enumerators, because the cast indexes the table directly.
	const int index = static_cast<int>(event);
	const measurement_event_row &row = measurement_event_table[index];
	pool_block record;
	// The record is the description plus the 26-byte head, so the initrd record is 39 bytes.
	EFI_STATUS status = record.allocate(row.data_len + TCG2_EVENT_RECORD_HEADER);
	if (status == EFI_SUCCESS) {
		// Built field by field: the record is packed and most of its words are unaligned.
		EFI_TCG2_EVENT event_header;
		event_header.Size = row.data_len + TCG2_EVENT_RECORD_HEADER;
		event_header.Header.HeaderSize = sizeof(EFI_TCG2_EVENT_HEADER);
		event_header.Header.HeaderVersion = EFI_TCG2_EVENT_HEADER_VERSION;
		event_header.Header.PCRIndex = row.pcr;
		event_header.Header.EventType = EV_EVENT_TAG;
		TCG_PCClientTaggedEvent tag;
		tag.taggedEventID = row.tagged_event_id;
		tag.taggedEventDataSize = row.data_len;

		auto *bytes = record.as<uint8_t>();
		memcpy(bytes, &event_header, sizeof event_header);
		memcpy(bytes + sizeof event_header, &tag, sizeof tag);
		memcpy(bytes + TCG2_EVENT_RECORD_HEADER, row.description, row.data_len);

		// With flags 0, the firmware hashes size bytes at address, extends row.pcr and logs the
		// record.
		status = tcg2->HashLogExtendEvent(tcg2, 0, address, size,
						  record.as<EFI_TCG2_EVENT>());
		// The record is freed once the call returns, whatever its status.
		record.reset();
	}
	// This single warning covers both an allocation failure and a failed HashLogExtendEvent. A
	// missing protocol returns earlier without a warning.
	if (status != EFI_SUCCESS)
		STUB_WARNING("Failed to measure data for event %d: 0x%lx\n", index,
			     static_cast<unsigned long>(status));
	return status;
}

} // namespace efi_stub
