// TCG2: the TPM 2.0 protocol, its event records and the event-log layouts it hands out. The
// event record is packed; the fields behind HeaderVersion are not aligned.
#ifndef KOVRA_EFI_UEFI_TCG2_H
#define KOVRA_EFI_UEFI_TCG2_H

#include "types.h"

constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID{
	0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};
// The firmware's table of the events it logged after GetEventLog was called.
constexpr EFI_GUID EFI_TCG2_FINAL_EVENTS_TABLE_GUID{
	0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};

using EFI_TCG2_EVENT_LOG_FORMAT = UINT32;
using EFI_TCG2_EVENT_LOG_BITMAP = UINT32;
using EFI_TCG2_EVENT_ALGORITHM_BITMAP = UINT32;

inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

struct EFI_TCG2_VERSION {
	UINT8 Major;
	UINT8 Minor;
};

struct EFI_TCG2_BOOT_SERVICE_CAPABILITY {
	UINT8 Size;
	EFI_TCG2_VERSION StructureVersion;
	EFI_TCG2_VERSION ProtocolVersion;
	EFI_TCG2_EVENT_ALGORITHM_BITMAP HashAlgorithmBitmap;
	EFI_TCG2_EVENT_LOG_BITMAP SupportedEventLogs;
	BOOLEAN TPMPresentFlag;
	UINT16 MaxCommandSize;
	UINT16 MaxResponseSize;
	UINT32 ManufacturerID;
	UINT32 NumberOfPCRBanks;
	EFI_TCG2_EVENT_ALGORITHM_BITMAP ActivePcrBanks;
};
static_assert(sizeof(EFI_TCG2_BOOT_SERVICE_CAPABILITY) == 36);
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, HashAlgorithmBitmap) == 8);
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, SupportedEventLogs) == 12);
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, ActivePcrBanks) == 32);

struct __attribute__((packed)) EFI_TCG2_EVENT_HEADER {
	UINT32 HeaderSize;
	UINT16 HeaderVersion;
	UINT32 PCRIndex;
	UINT32 EventType;
};
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14);

struct __attribute__((packed)) EFI_TCG2_EVENT {
	UINT32 Size;
	EFI_TCG2_EVENT_HEADER Header;
	// UINT8 Event[]: the event data follows.
};
static_assert(sizeof(EFI_TCG2_EVENT) == 18);

inline constexpr UINT16 EFI_TCG2_EVENT_HEADER_VERSION = 1;
inline constexpr UINT32 EV_NO_ACTION = 3;
inline constexpr UINT32 EV_EVENT_TAG = 6;

// Event data of an EV_EVENT_TAG event: the tag, then taggedEventDataSize bytes.
struct __attribute__((packed)) TCG_PCClientTaggedEvent {
	UINT32 taggedEventID;
	UINT32 taggedEventDataSize;
	// UINT8 taggedEventData[]
};
static_assert(sizeof(TCG_PCClientTaggedEvent) == 8);

// An entry of a format-1 log, and the first entry (the TCG log header) of a format-2 log.
struct __attribute__((packed)) TCG_PCR_EVENT {
	UINT32 PCRIndex;
	UINT32 EventType;
	UINT8 Digest[20];
	UINT32 EventSize;
	// UINT8 Event[EventSize]
};
static_assert(sizeof(TCG_PCR_EVENT) == 32);

// The event data of the TCG log header; digestSizes has numberOfAlgorithms entries.
struct __attribute__((packed)) TCG_EfiSpecIdEventAlgorithmSize {
	UINT16 algorithmId;
	UINT16 digestSize;
};
// The signature of the TCG log header of a crypto-agile (format-2) log, its NUL included.
constexpr char TCG_EVENT03_SIGNATURE[16] = {'S', 'p', 'e', 'c', ' ', 'I', 'D', ' ',
					    'E', 'v', 'e', 'n', 't', '0', '3', '\0'};

struct __attribute__((packed)) TCG_EfiSpecIDEventStruct {
	UINT8 signature[16]; // TCG_EVENT03_SIGNATURE
	UINT32 platformClass;
	UINT8 specVersionMinor;
	UINT8 specVersionMajor;
	UINT8 specErrata;
	UINT8 uintnSize;
	UINT32 numberOfAlgorithms;
	// TCG_EfiSpecIdEventAlgorithmSize digestSizes[numberOfAlgorithms], then vendor info
};
static_assert(sizeof(TCG_EfiSpecIDEventStruct) == 28);
static_assert(offsetof(TCG_EfiSpecIDEventStruct, numberOfAlgorithms) == 24);

// Entries of a format-2 log after its header, and of the final-events table: PCRIndex,
// EventType, a digest count, that many (hashAlg, digest) pairs, EventSize and the event data.
// Everything behind the digest count may lie at any byte alignment.
struct __attribute__((packed)) TCG_PCR_EVENT2_HEAD {
	UINT32 PCRIndex;
	UINT32 EventType;
	UINT32 DigestCount;
};
static_assert(sizeof(TCG_PCR_EVENT2_HEAD) == 12);

inline constexpr UINT16 TPM_ALG_SHA1 = 0x0004;
inline constexpr UINT16 TPM_ALG_SHA256 = 0x000b;

struct EFI_TCG2_FINAL_EVENTS_TABLE {
	UINT64 Version;
	UINT64 NumberOfEvents;
	// TCG_PCR_EVENT2 entries back to back
};
static_assert(sizeof(EFI_TCG2_FINAL_EVENTS_TABLE) == 16);

struct EFI_TCG2_PROTOCOL {
	static constexpr EFI_GUID guid = EFI_TCG2_PROTOCOL_GUID;

	EFI_STATUS (*GetCapability)(EFI_TCG2_PROTOCOL *self,
				    EFI_TCG2_BOOT_SERVICE_CAPABILITY *capability);
	EFI_STATUS (*GetEventLog)(EFI_TCG2_PROTOCOL *self, EFI_TCG2_EVENT_LOG_FORMAT format,
				  EFI_PHYSICAL_ADDRESS *location, EFI_PHYSICAL_ADDRESS *last_entry,
				  BOOLEAN *truncated);
	EFI_STATUS (*HashLogExtendEvent)(EFI_TCG2_PROTOCOL *self, UINT64 flags,
					 EFI_PHYSICAL_ADDRESS data, UINT64 data_length,
					 EFI_TCG2_EVENT *event);
	EFI_STATUS (*SubmitCommand)(EFI_TCG2_PROTOCOL *self, UINT32 input_size, UINT8 *input,
				    UINT32 output_size, UINT8 *output);
	EFI_STATUS (*GetActivePcrBanks)(EFI_TCG2_PROTOCOL *self, UINT32 *active_pcr_banks);
	EFI_STATUS (*SetActivePcrBanks)(EFI_TCG2_PROTOCOL *self, UINT32 active_pcr_banks);
	EFI_STATUS (*GetResultOfSetActivePcrBanks)(EFI_TCG2_PROTOCOL *self,
						   UINT32 *operation_present, UINT32 *response);
};
static_assert(sizeof(EFI_TCG2_PROTOCOL) == 28);
static_assert(offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == 4);
static_assert(offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 8);

#endif
