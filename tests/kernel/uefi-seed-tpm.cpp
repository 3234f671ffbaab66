// The random seed and the TPM event log the UEFI road hands the kernel, as report fields: the
// stub's copy of the log, and the firmware's final events logged after the copy was made. The
// tables are read a byte at a time (the MMU is off, so no unaligned word loads), the log only
// within the size its table gives, the final events within a fixed bound.
#include "kernel.h"

namespace {

constexpr uint32_t seed_report_max = 256;    // seed bytes shown
constexpr uint32_t event_log_head = 9;       // log_size, final_events_length, log_version
constexpr uint16_t tpm_alg_sha256 = 0x000b;
constexpr uint32_t sha256_size = 32;
constexpr uint32_t pcr_kernel_data = 9;
constexpr uint32_t final_events_max = 0x10000; // bytes of final events read at most

// The hex texts of the report's fields "seed", "tpm_pcr9" and "tpm_final_pcr9".
char seed_text[1024];
char pcr9_text[1024];
char final_pcr9_text[1024];

// The crypto-agile log's TCG log header, which lists the digest sizes, once a log was read; and
// the bytes of final events its copy already holds.
const uint8_t *log_header;
uint32_t log_algorithms;
uint32_t final_events_copied;

// The digest size the TCG log header lists for algorithm, or -1.
int32_t listed_digest_size(uint16_t algorithm)
{
	for (uint32_t i = 0; i < log_algorithms; ++i)
		if (le16(log_header + 60 + 4 * i) == algorithm)
			return le16(log_header + 62 + 4 * i);
	return -1;
}

// The SHA-256 digests of the PCR 9 events among size bytes of crypto-agile events (at most
// count of them), in order, added to text; the events that start before skip bytes are passed
// over.
void collect_pcr9_digests(const uint8_t *events, uint32_t size, uint32_t count, uint32_t skip,
			  text_buffer &text)
{
	uint32_t at = 0;
	for (uint32_t n = 0; n < count && size - at >= 12; ++n) {
		const uint32_t pcr = le32(events + at);
		const uint32_t digests = le32(events + at + 8);
		uint32_t next = at + 12;
		const uint8_t *sha256 = nullptr;
		for (uint32_t i = 0; i < digests; ++i) {
			if (size - next < 2)
				return;
			const uint16_t algorithm = le16(events + next);
			const int32_t digest_size = listed_digest_size(algorithm);
			if (digest_size < 0 || size - next - 2 < uint32_t(digest_size))
				return;
			if (algorithm == tpm_alg_sha256 && digest_size == int32_t(sha256_size))
				sha256 = events + next + 2;
			next += 2 + digest_size;
		}
		if (size - next < 4 || size - next - 4 < le32(events + next))
			return;
		next += 4 + le32(events + next);
		if (pcr == pcr_kernel_data && sha256 && at >= skip) {
			if (text.length())
				text.put(' ');
			text.bytes(sha256, sha256_size);
		}
		at = next;
	}
}

// A crypto-agile log of size bytes: its header, then its PCR 9 digests, added to text.
void read_crypto_agile_log(const uint8_t *log, uint32_t size, text_buffer &text)
{
	if (size < 60)
		return;
	const uint32_t header_size = 32 + le32(log + 28);
	const uint32_t algorithms = le32(log + 56);
	if (header_size > size || header_size < 60 || algorithms > (header_size - 60) / 4)
		return;
	log_header = log;
	log_algorithms = algorithms;
	collect_pcr9_digests(log + header_size, size - header_size, UINT32_MAX, 0, text);
}

} // namespace

void report_seed_table(report_line &line, const uint8_t *table)
{
	const uint32_t size = le32(table);
	line.hex("seed_size", size);
	text_buffer text(seed_text, sizeof seed_text);
	text.bytes(table + 4, size < seed_report_max ? size : seed_report_max);
	line.text("seed", seed_text, text.length());
}

void report_tpm_event_log(report_line &line, const uint8_t *table)
{
	const uint32_t size = le32(table);
	const uint8_t version = table[8];
	line.hex("tpm_log_size", size);
	line.hex("tpm_final_len", le32(table + 4));
	line.hex("tpm_log_version", version);
	final_events_copied = le32(table + 4);
	text_buffer text(pcr9_text, sizeof pcr9_text);
	if (version == 2)
		read_crypto_agile_log(table + event_log_head, size, text);
	line.text("tpm_pcr9", pcr9_text, text.length());
}

void report_tpm_final_events(report_line &line, const uint8_t *table)
{
	// Version and number of events (64-bit each), then the events; read after the log, whose
	// header gives the digest sizes. Events the log's copy holds already are passed over.
	if (!log_header || le32(table + 12) != 0)
		return;
	line.hex("tpm_final_events", le32(table + 8));
	text_buffer text(final_pcr9_text, sizeof final_pcr9_text);
	collect_pcr9_digests(table + 16, final_events_max, le32(table + 8), final_events_copied,
			     text);
	line.text("tpm_final_pcr9", final_pcr9_text, text.length());
}
