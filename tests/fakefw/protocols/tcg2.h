// TCG2: the TPM's capability record, event logs in both formats (format 1, TCG 1.2, and format
// 2, crypto agile) with the final-events table, and every HashLogExtendEvent kept as a
// Measurement. The builders make log entries byte for byte.
#ifndef KOVRA_FAKEFW_TCG2_H
#define KOVRA_FAKEFW_TCG2_H

#include <cstring>

#include "../fakefw.h"
#include "uefi/tcg2.h"

namespace fakefw {

// One HashLogExtendEvent call.
struct Measurement {
	uint64_t flags;
	EFI_PHYSICAL_ADDRESS data;
	uint64_t length;
	std::vector<uint8_t> event; // the whole EFI_TCG2_EVENT record, Size bytes
};

class Tcg2 : public ProtocolModel<EFI_TCG2_PROTOCOL> {
public:
	static constexpr char GetCapability[] = "Tcg2.GetCapability";
	static constexpr char GetEventLog[] = "Tcg2.GetEventLog";
	static constexpr char HashLogExtendEvent[] = "Tcg2.HashLogExtendEvent";

	explicit Tcg2(FakeFirmware &fw) : fw_(fw)
	{
		bind_protocol<GetCapability, &Tcg2::get_capability>(protocol.GetCapability);
		bind_protocol<GetEventLog, &Tcg2::get_event_log>(protocol.GetEventLog);
		bind_protocol<HashLogExtendEvent, &Tcg2::hash_log_extend_event>(
			protocol.HashLogExtendEvent);
		capability.Size = sizeof capability;
		capability.StructureVersion = {1, 1};
		capability.ProtocolVersion = {1, 1};
		capability.HashAlgorithmBitmap = 0x2; // SHA-256
		capability.SupportedEventLogs =
			EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 | EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
		capability.TPMPresentFlag = 1;
		capability.MaxCommandSize = 4096;
		capability.MaxResponseSize = 4096;
		capability.NumberOfPCRBanks = 1;
		capability.ActivePcrBanks = 0x2;
	}

	// The log of format (1 or 2): its entries back to back, the last one starting at
	// last_entry; an empty log has no last entry (GetEventLog answers 0 for it).
	void set_log(EFI_TCG2_EVENT_LOG_FORMAT format, std::vector<uint8_t> bytes,
		     std::optional<size_t> last_entry)
	{
		logs_[format] = {std::move(bytes), last_entry};
	}
	// The final-events table, installed as a configuration table now.
	void install_final_events(uint64_t number_of_events, const std::vector<uint8_t> &events)
	{
		final_events_ = final_events_table(number_of_events, events);
		fw_.add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, final_events_.data());
	}
	// The bytes of a final-events table, for a test that places the table itself.
	static std::vector<uint8_t> final_events_table(uint64_t number_of_events,
						       const std::vector<uint8_t> &events)
	{
		EFI_TCG2_FINAL_EVENTS_TABLE head{1, number_of_events};
		return join(&head, sizeof head, events);
	}

	// A format-1 entry (TCG_PCR_EVENT); also the form of a format-2 log's header.
	static std::vector<uint8_t> event1(UINT32 pcr, UINT32 type, const std::vector<uint8_t> &data,
					   uint8_t digest_byte = 0)
	{
		TCG_PCR_EVENT head{};
		head.PCRIndex = pcr;
		head.EventType = type;
		std::memset(head.Digest, digest_byte, sizeof head.Digest);
		head.EventSize = static_cast<UINT32>(data.size());
		return join(&head, sizeof head, data);
	}
	// The TCG log header of a format-2 log, listing (algorithm, digest size) pairs.
	static std::vector<uint8_t> spec_id_header(
		const std::vector<std::pair<UINT16, UINT16>> &algorithms)
	{
		TCG_EfiSpecIDEventStruct header{};
		std::memcpy(header.signature, TCG_EVENT03_SIGNATURE, sizeof header.signature);
		header.specVersionMajor = 2;
		header.uintnSize = 1;
		header.numberOfAlgorithms = static_cast<UINT32>(algorithms.size());
		std::vector<uint8_t> data(reinterpret_cast<const uint8_t *>(&header),
					  reinterpret_cast<const uint8_t *>(&header) + sizeof header);
		for (auto [id, size] : algorithms) {
			TCG_EfiSpecIdEventAlgorithmSize entry{id, size};
			auto *p = reinterpret_cast<const uint8_t *>(&entry);
			data.insert(data.end(), p, p + sizeof entry);
		}
		data.push_back(0); // vendorInfoSize
		return event1(0, EV_NO_ACTION, data);
	}
	// A format-2 entry (TCG_PCR_EVENT2) with one digest per (algorithm, digest bytes).
	static std::vector<uint8_t> event2(
		UINT32 pcr, UINT32 type,
		const std::vector<std::pair<UINT16, std::vector<uint8_t>>> &digests,
		const std::vector<uint8_t> &data)
	{
		TCG_PCR_EVENT2_HEAD head{pcr, type, static_cast<UINT32>(digests.size())};
		std::vector<uint8_t> bytes = join(&head, sizeof head, {});
		for (const auto &[algorithm, digest] : digests) {
			bytes.push_back(algorithm & 0xff);
			bytes.push_back(algorithm >> 8);
			bytes.insert(bytes.end(), digest.begin(), digest.end());
		}
		const UINT32 size = static_cast<UINT32>(data.size());
		return join(bytes.data(), bytes.size(),
			    join(&size, sizeof size, data));
	}

	EFI_TCG2_BOOT_SERVICE_CAPABILITY capability{};
	std::vector<Measurement> measurements;

private:
	struct Log {
		std::vector<uint8_t> bytes;
		std::optional<size_t> last_entry;
	};

	static std::vector<uint8_t> join(const void *head, size_t size, const std::vector<uint8_t> &tail)
	{
		auto *p = static_cast<const uint8_t *>(head);
		std::vector<uint8_t> bytes(p, p + size);
		bytes.insert(bytes.end(), tail.begin(), tail.end());
		return bytes;
	}

	EFI_STATUS get_capability(EFI_TCG2_BOOT_SERVICE_CAPABILITY *out)
	{
		if (!out)
			return EFI_INVALID_PARAMETER;
		if (out->Size < sizeof *out) {
			out->Size = sizeof *out;
			return EFI_BUFFER_TOO_SMALL;
		}
		*out = capability;
		return EFI_SUCCESS;
	}
	EFI_STATUS get_event_log(EFI_TCG2_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS *location,
				 EFI_PHYSICAL_ADDRESS *last_entry, BOOLEAN *truncated)
	{
		if ((format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 &&
		     format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) ||
		    !(capability.SupportedEventLogs & format))
			return EFI_INVALID_PARAMETER;
		auto it = logs_.find(format);
		const Log *log = it == logs_.end() ? nullptr : &it->second;
		const uintptr_t start = log ? reinterpret_cast<uintptr_t>(log->bytes.data()) : 0;
		if (location)
			*location = start;
		if (last_entry)
			*last_entry = log && log->last_entry ? start + *log->last_entry : 0;
		if (truncated)
			*truncated = 0;
		return EFI_SUCCESS;
	}
	EFI_STATUS hash_log_extend_event(UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 data_length,
					 EFI_TCG2_EVENT *event)
	{
		// The firmware reads the record's Size first and rejects records that cannot hold
		// their own header.
		if (!event)
			return EFI_INVALID_PARAMETER;
		UINT32 size;
		std::memcpy(&size, event, sizeof size);
		if (size < sizeof(EFI_TCG2_EVENT) || size > 0x10000)
			return EFI_INVALID_PARAMETER;
		auto bytes = reinterpret_cast<const uint8_t *>(event);
		measurements.push_back(
			{flags, data, data_length, std::vector<uint8_t>(bytes, bytes + size)});
		return EFI_SUCCESS;
	}

	FakeFirmware &fw_;
	std::map<EFI_TCG2_EVENT_LOG_FORMAT, Log> logs_;
	std::vector<uint8_t> final_events_;
};

} // namespace fakefw

#endif
