// The test kernel: reports what the boot image handed over and what it finds, in one line over
// the board's UART, then ends the emulator run.
#include "kernel.h"

namespace {

uint32_t crc_table[256];

}

void build_crc_table()
{
	for (uint32_t n = 0; n < 256; ++n) {
		uint32_t c = n;
		for (int k = 0; k < 8; ++k)
			c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
		crc_table[n] = c;
	}
}

uint32_t crc32(const uint8_t *data, size_t size)
{
	uint32_t crc = 0xffffffffu;
	for (size_t i = 0; i < size; ++i)
		crc = crc_table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
	return ~crc;
}

namespace {

// The machine type of the UEFI road (and of QEMU's loader on virt, whose r2 is a tree too).
constexpr uint32_t uefi_machine_type = 0xffffffff;

struct boot_state {
	uint32_t r0, r1, r2, cpsr;
	bool in_hyp() const { return (cpsr & psr_mode_mask) == psr_mode_hyp; }
};

// Whether the processor has an MMU, and so a domain access control register: a core of the
// CPUID scheme when ID_MMFR0 shows a virtual memory system, any older core but the
// protection-unit ones (ARM's parts 0x74x and 0x94x: ARM740T, ARM940T, ARM946E-S).
bool has_mmu(uint32_t midr)
{
	constexpr uint32_t cpuid_scheme = 0xf;
	if (((midr >> 16) & 0xf) == cpuid_scheme)
		return (read_id_mmfr0() & 0xf) != 0;
	uint32_t part = (midr >> 4) & 0xff0;
	return !(midr >> 24 == 0x41 && (part == 0x740 || part == 0x940));
}

// The report's fields, in order: add a new fact here, one call per field.
void report_facts(report_line &line, const boot_state &boot)
{
	line.hex("r0", boot.r0);
	line.hex("r1", boot.r1);
	line.hex("r2", boot.r2);
	line.hex("cpsr", boot.cpsr);
	line.hex("sctlr", read_sctlr());
	line.hex("midr", read_midr());
	if (has_mmu(read_midr()))
		line.hex("dacr", read_dacr());
	if (boot.in_hyp()) {
		line.hex("hsctlr", read_hsctlr());
		line.hex("hvbar", read_hvbar());
		hyp_registers hyp;
		read_hyp_registers(&hyp);
		line.hex("hcr", hyp.hcr);
		line.hex("hcptr", hyp.hcptr);
		line.hex("hstr", hyp.hstr);
		line.hex("hdcr", hyp.hdcr);
		line.hex("vpidr", hyp.vpidr);
		line.hex("vmpidr", hyp.vmpidr);
		line.hex("mpidr", hyp.mpidr);
		if (hyp.gic_sysregs) {
			line.hex("icc_hsre", hyp.icc_hsre);
			line.hex("ich_hcr", hyp.ich_hcr);
		}
	}
	auto size = static_cast<size_t>(kernel_image_end - kernel_image_start);
	build_crc_table();
	line.hex("load", reinterpret_cast<uintptr_t>(kernel_image_start));
	line.hex("size", size);
	line.hex("crc", crc32(kernel_image_start, size));
	char pgdir[256];
	line.text("pgdir", pgdir, page_directory_summary(reinterpret_cast<uintptr_t>(kernel_image_start),
	                                                 pgdir, sizeof pgdir));
	if (boot.r1 == uefi_machine_type)
		report_uefi_handover(line, boot.r2);
}

}

extern "C" [[noreturn]] void kernel_main(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t cpsr)
{
	const boot_state boot{r0, r1, r2, cpsr};
	const auto uart = board_uart::for_board(boot.r1, read_midr());
	report_line line(uart);
	report_facts(line, boot);
	line.end();
	if (hold_after_report)
		hold(uart);
	end_run();
}
