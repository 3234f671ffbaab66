// The board's serial port, told apart by the machine type the boot image hands over in r1
// (and the main ID where one machine type covers two memory maps).
#include "kernel.h"

namespace {

constexpr uintptr_t virt_pl011 = 0x09000000;

struct board_port {
	uint32_t machine_type;
	uintptr_t base;
	bool sa11x0;
};

constexpr board_port board_ports[] = {
	{0x183, 0x101f1000, false}, // versatilepb
	{0x33b, 0x10009000, false}, // realview-eb, realview-eb-mpcore
	{0x769, 0x10009000, false}, // realview-pb-a8
	{0x76d, 0x10009000, false}, // realview-pbx-a9
	{0x113, 0x16000000, false}, // integratorcp
	{0x208, 0x80010000, true},  // collie: the SA-1110's serial port 3
	{0x8e0, 0x10009000, false}, // vexpress, Cortex-A9 memory map (Cortex-A15: below)
};

constexpr uint32_t vexpress = 0x8e0;
constexpr uintptr_t vexpress_a15_pl011 = 0x1c090000;
constexpr uint32_t cortex_a15_part = 0xc0f;

// PL011: data register, flag register with "transmit FIFO full".
constexpr uintptr_t pl011_data = 0x00;
constexpr uintptr_t pl011_flags = 0x18;
constexpr uint32_t pl011_tx_full = 1u << 5;
// SA-11x0: data register, status register 1 with "transmit FIFO not full".
constexpr uintptr_t sa11x0_data = 0x14;
constexpr uintptr_t sa11x0_status = 0x20;
constexpr uint32_t sa11x0_tx_not_full = 1u << 2;

}

board_uart board_uart::for_board(uint32_t machine_type, uint32_t midr)
{
	if (machine_type == vexpress && ((midr >> 4) & 0xfff) == cortex_a15_part)
		return {vexpress_a15_pl011, kind::pl011};
	for (const auto &port : board_ports) {
		if (port.machine_type == machine_type)
			return {port.base, port.sa11x0 ? kind::sa11x0 : kind::pl011};
	}
	// virt (0xffffffff from QEMU's loader, 0 from U-Boot) and every machine not listed.
	return {virt_pl011, kind::pl011};
}

void board_uart::put(char c) const
{
	auto byte = static_cast<unsigned char>(c);
	if (type_ == kind::sa11x0) {
		while (!(reg(sa11x0_status) & sa11x0_tx_not_full)) {
		}
		reg(sa11x0_data) = byte;
	} else {
		while (reg(pl011_flags) & pl011_tx_full) {
		}
		reg(pl011_data) = byte;
	}
}
