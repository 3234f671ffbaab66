// The random seed and the TPM event log the UEFI road hands the kernel, as report fields. The
// tables are read a byte at a time (the MMU is off, so no unaligned word loads), and the log
// only within the size its table gives.
#include "kernel.h"

namespace {

constexpr uint32_t seed_report_max = 256;    // seed bytes shown
constexpr uint32_t event_log_head = 9;       // log_size, final_events_length, log_version
constexpr uint16_t tpm_alg_sha256 = 0x000b;
constexpr uint32_t sha256_size = 32;
constexpr uint32_t pcr_kernel_data = 9;

uint16_t le16(const uint8_t *bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
uint32_t le32(const uint8_t *bytes) { return le16(bytes) | uint32_t(le16(bytes + 2)) << 16; }

// Hex digits into a fixed buffer, cut at its end.
class hex_text {
public:
	void bytes(const uint8_t *data, uint32_t length)
	{
		for (uint32_t i = 0; i < length; ++i) {
			put("0123456789abcdef"[data[i] >> 4]);
			put("0123456789abcdef"[data[i] & 0xf]);
		}
	}
	void put(char c)
	{
		if (used_ < sizeof text_)
			text_[used_++] = c;
	}
	void report(report_line &line, const char *key) const { line.text(key, text_, used_); }
	bool empty() const { return used_ == 0; }

private:
	char text_[1024];
	uint32_t used_ = 0;
};

hex_text seed_text;
hex_text pcr9_text;

// The digest size the Spec ID header lists for algorithm, or -1.
int32_t listed_digest_size(const uint8_t *header, uint32_t algorithms, uint16_t algorithm)
{
	for (uint32_t i = 0; i < algorithms; ++i)
		if (le16(header + 60 + 4 * i) == algorithm)
			return le16(header + 62 + 4 * i);
	return -1;
}

// The SHA-256 digests of the PCR 9 events of a crypto-agile log of size bytes, in log order.
void collect_pcr9_digests(const uint8_t *log, uint32_t size)
{
	if (size < 60)
		return;
	const uint32_t header_size = 32 + le32(log + 28);
	const uint32_t algorithms = le32(log + 56);
	if (header_size > size || header_size < 60 || algorithms > (header_size - 60) / 4)
		return;
	uint32_t at = header_size;
	while (size - at >= 12) {
		const uint32_t pcr = le32(log + at);
		const uint32_t digests = le32(log + at + 8);
		uint32_t next = at + 12;
		const uint8_t *sha256 = nullptr;
		for (uint32_t i = 0; i < digests; ++i) {
			if (size - next < 2)
				return;
			const uint16_t algorithm = le16(log + next);
			const int32_t digest_size = listed_digest_size(log, algorithms, algorithm);
			if (digest_size < 0 || size - next - 2 < uint32_t(digest_size))
				return;
			if (algorithm == tpm_alg_sha256 && digest_size == int32_t(sha256_size))
				sha256 = log + next + 2;
			next += 2 + digest_size;
		}
		if (size - next < 4 || size - next - 4 < le32(log + next))
			return;
		next += 4 + le32(log + next);
		if (pcr == pcr_kernel_data && sha256) {
			if (!pcr9_text.empty())
				pcr9_text.put(' ');
			pcr9_text.bytes(sha256, sha256_size);
		}
		at = next;
	}
}

} // namespace

void report_seed_table(report_line &line, const uint8_t *table)
{
	const uint32_t size = le32(table);
	line.hex("seed_size", size);
	seed_text.bytes(table + 4, size < seed_report_max ? size : seed_report_max);
	seed_text.report(line, "seed");
}

void report_tpm_event_log(report_line &line, const uint8_t *table)
{
	const uint32_t size = le32(table);
	const uint8_t version = table[8];
	line.hex("tpm_log_size", size);
	line.hex("tpm_final_len", le32(table + 4));
	line.hex("tpm_log_version", version);
	if (version == 2)
		collect_pcr9_digests(table + event_log_head, size);
	pcr9_text.report(line, "tpm_pcr9");
}
