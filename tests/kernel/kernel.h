// The test kernel's pieces: the routines of entry.S, the report line and the texts of its
// fields, the device-tree reader, the reports of what the UEFI road hands over, the board's UART.
#ifndef KOVRA_TEST_KERNEL_H
#define KOVRA_TEST_KERNEL_H

#include <stddef.h>
#include <stdint.h>

// Everything here is part of one position-independent program: reached pc-relatively.
#pragma GCC visibility push(hidden)

extern "C" {
uint32_t read_midr(void);
uint32_t read_sctlr(void);
uint32_t read_dacr(void);
uint32_t read_id_mmfr0(void);
uint32_t read_hsctlr(void);
uint32_t read_hvbar(void);

// HYP-mode configuration registers and the processor's own MPIDR (only in HYP mode; the
// interrupt controller's two only when gic_sysregs is set: ID_PFR1 shows its system-register
// interface).
struct hyp_registers {
	uint32_t hcr, hcptr, hstr, hdcr, vpidr, vmpidr, mpidr;
	uint32_t gic_sysregs, icc_hsre, ich_hcr;
};
void read_hyp_registers(hyp_registers *out);
[[noreturn]] void end_run(void);

// The kernel's own image, as loaded: [kernel_image_start, kernel_image_end).
extern const uint8_t kernel_image_start[];
extern const uint8_t kernel_image_end[];
}

// Summary of the 16 KiB page directory below the kernel's load address (page-directory.cpp),
// written to out; returns its length.
size_t page_directory_summary(uintptr_t kernel_load, char *out, size_t room);

// CRC-32 (IEEE 802.3, reflected, as zlib computes it) over bytes, once the table is built.
void build_crc_table();
uint32_t crc32(const uint8_t *data, size_t size);

// Fields read a byte at a time (the MMU is off: no unaligned word loads): the big-endian ones of
// the flattened device tree, the little-endian ones of the UEFI tables.
inline uint32_t be32(const uint8_t *bytes)
{
	return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

inline uint64_t be64(const uint8_t *bytes)
{
	return uint64_t(be32(bytes)) << 32 | be32(bytes + 4);
}

inline uint16_t le16(const uint8_t *bytes)
{
	return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

inline uint32_t le32(const uint8_t *bytes)
{
	return le16(bytes) | uint32_t(le16(bytes + 2)) << 16;
}

inline uint64_t le64(const uint8_t *bytes)
{
	return le32(bytes) | uint64_t(le32(bytes + 4)) << 32;
}

// Text written into room characters that the caller owns, cut at their end.  A long text needs
// storage outside the stack, which is 4 KiB.
class text_buffer {
public:
	text_buffer(char *out, size_t room) : out_(out), room_(room) {}

	bool fits(size_t length) const { return used_ + length <= room_; }
	void put(char c)
	{
		if (used_ < room_)
			out_[used_++] = c;
	}
	void puts(const char *s);
	// The low digits hex digits of value, the most significant first.
	void hex(uint64_t value, int digits);
	// Two hex digits per byte.
	void bytes(const uint8_t *data, size_t length);
	size_t length() const { return used_; }

private:
	char *out_;
	size_t room_;
	size_t used_ = 0;
};

class device_tree {
public:
	// False unless a tree's magic is there.
	bool open(uintptr_t address);
	// Entries of the memory-reservation map before its terminating entry.
	uint32_t reservation_count() const;
	// The value of a property of "/chosen" and its length, or none.
	const uint8_t *chosen_property(const char *name, uint32_t *length) const
	{
		return property("chosen", name, length);
	}
	// The same of the root node.
	const uint8_t *root_property(const char *name, uint32_t *length) const
	{
		return property(nullptr, name, length);
	}
	// A property of the root's first child node called node, whatever its unit address
	// ("pcie" finds "pcie@10000000"; none: of the root itself).
	const uint8_t *property(const char *node, const char *name, uint32_t *length) const;

private:

	// Set by open (no initialisers: the kernel has no memset for a zeroed object).
	const uint8_t *base_;
	uint32_t size_, structure_, strings_, reservations_;
};

class report_line;
// The fields of the UEFI road's hand-over (uefi-handover.cpp), when the tree has them.
void report_uefi_handover(report_line &line, uintptr_t tree_address);
// The seed table's and the TPM event-log table's fields (uefi-seed-tpm.cpp).
void report_seed_table(report_line &line, const uint8_t *table);
void report_tpm_event_log(report_line &line, const uint8_t *table);
// The firmware's final-events table, after the log: the PCR 9 digests of the events the log's
// copy does not hold.
void report_tpm_final_events(report_line &line, const uint8_t *table);

// The PCI functions behind the tree's ECAM host, when its window lies below 4 GiB (pci.cpp).
void report_pci_functions(report_line &line, const device_tree &tree);

// The display information block of the UEFI road (display.cpp): reported, and drawn into.
void report_display_info(report_line &line, const uint8_t *block);
// Set when the boot arguments hold "kovra-test.hold": the run then waits after the report
// instead of ending, until the harness ends it.
extern bool hold_after_report;
void note_boot_arguments(const char *args, size_t length);
class board_uart;
// Prints "KOVRA-TEST-HOLD" on a line of its own and waits for the harness to end the run.
[[noreturn]] void hold(const board_uart &uart);

// CPSR fields.
constexpr uint32_t psr_mode_mask = 0x1f;
constexpr uint32_t psr_mode_hyp = 0x1a;

// The serial port the report goes to, chosen from the machine type in r1 and the main ID.
class board_uart {
public:
	static board_uart for_board(uint32_t machine_type, uint32_t midr);
	void put(char c) const;

private:
	enum class kind : uint8_t { pl011, sa11x0 };
	board_uart(uintptr_t base, kind type) : base_(base), type_(type) {}
	volatile uint32_t &reg(uintptr_t offset) const
	{
		return *reinterpret_cast<volatile uint32_t *>(base_ + offset);
	}

	uintptr_t base_;
	kind type_;
};

// One report line: "KOVRA-TEST key=value key=value ...", values as 8 lowercase hex digits or as
// a quoted text with \" \\ and \xNN escapes.
class report_line {
public:
	explicit report_line(const board_uart &uart);
	void hex(const char *key, uint32_t value);
	void hex64(const char *key, uint64_t value);
	void text(const char *key, const char *value, size_t length);
	void end();

private:
	void put(char c) { uart_.put(c); }
	void puts(const char *s);
	void hex_digits(uint32_t value, int digits);
	void key(const char *name);

	const board_uart &uart_;
};

#pragma GCC visibility pop

#endif
