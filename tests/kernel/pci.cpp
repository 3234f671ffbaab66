// The PCI functions behind the board's generic ECAM host, as the kernel finds them: for each one
// present a field "pci.BB.DD.F" (bus, device, function in hex) whose value is its class word
// (base class and sub-class) in the high half and its command register in the low half. Read
// only when the tree's "pcie" node is an ECAM host whose window lies below 4 GiB (with the MMU
// off the kernel reaches nothing above).
#include "kernel.h"

namespace {

constexpr char ecam_compatible[] = "pci-host-ecam-generic";
constexpr uint32_t bus_window_shift = 20; // 1 MiB of configuration space per bus
constexpr uint32_t devices_per_bus = 32;
constexpr uint32_t functions_per_device = 8;
constexpr uint32_t buses_max = 256;

// Configuration-space dwords: vendor and device ID; command and status; revision and class;
// cache line size, latency timer, header type and BIST.
constexpr uintptr_t config_id = 0x00;
constexpr uintptr_t config_command = 0x04;
constexpr uintptr_t config_class = 0x08;
constexpr uintptr_t config_header = 0x0c;
constexpr uint32_t vendor_none = 0xffff;
constexpr uint32_t header_multifunction = 0x80;

uint32_t config_read(uintptr_t function, uintptr_t offset)
{
	return *reinterpret_cast<volatile const uint32_t *>(function + offset);
}

// Whether a string-list property's first string is text.
bool first_string_is(const uint8_t *value, uint32_t length, const char *text)
{
	uint32_t i = 0;
	for (; text[i]; ++i)
		if (i >= length || value[i] != static_cast<uint8_t>(text[i]))
			return false;
	return i < length && value[i] == 0;
}

void report_function(report_line &line, uintptr_t function, uint32_t bus, uint32_t device,
		     uint32_t number)
{
	// "pci.BB.DD.F", written into the buffer (the kernel has no memcpy for an initialised
	// array).
	char key[12];
	text_buffer text(key, sizeof key);
	text.puts("pci.");
	text.hex(bus, 2);
	text.put('.');
	text.hex(device, 2);
	text.put('.');
	text.hex(number, 1);
	text.put('\0');
	const uint32_t class_word = config_read(function, config_class) >> 16;
	const uint32_t command = config_read(function, config_command) & 0xffff;
	line.hex(key, class_word << 16 | command);
}

}

void report_pci_functions(report_line &line, const device_tree &tree)
{
	uint32_t length = 0;
	const uint8_t *compatible = tree.property("pcie", "compatible", &length);
	if (!compatible || !first_string_is(compatible, length, ecam_compatible))
		return;
	// Two address and two size cells, as the board's root has them.
	const uint8_t *reg = tree.property("pcie", "reg", &length);
	if (!reg || length != 16)
		return;
	const uint64_t base = be64(reg), size = be64(reg + 8);
	uint32_t buses = static_cast<uint32_t>(size >> bus_window_shift);
	if (buses > buses_max)
		buses = buses_max;
	if (base + (uint64_t(buses) << bus_window_shift) > 1ull << 32)
		return;
	for (uint32_t bus = 0; bus < buses; ++bus) {
		for (uint32_t device = 0; device < devices_per_bus; ++device) {
			for (uint32_t number = 0; number < functions_per_device; ++number) {
				const uintptr_t function = static_cast<uintptr_t>(base) +
							   (bus << bus_window_shift | device << 15 |
							    number << 12);
				if ((config_read(function, config_id) & 0xffff) == vendor_none) {
					if (number == 0)
						break;
					continue;
				}
				report_function(line, function, bus, device, number);
				if (number == 0 &&
				    !((config_read(function, config_header) >> 16) & header_multifunction))
					break;
			}
		}
	}
}
