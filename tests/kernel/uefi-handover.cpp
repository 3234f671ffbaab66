// What the UEFI road hands the kernel beside the registers, as report fields: the properties
// of "/chosen", the memory map they point at (its runtime regions with their virtual
// addresses) and the configuration tables of the system table they name. Nothing is reported
// for a tree without "kovra,uefi-system-table" (the boot-loader road).
#include "kernel.h"

namespace {

constexpr uint64_t memory_runtime = 1ull << 63;
constexpr uint32_t descriptor_min_size = 40;
constexpr uint32_t memory_map_max_size = 0x10000;
constexpr uint32_t config_tables_max = 64;
constexpr uint32_t page_shift = 12;

const uint8_t *at_address(uint64_t address)
{
	return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
}

struct memory_map {
	const uint8_t *descriptors;
	uint32_t size;
	uint32_t descriptor_size;

	// The physical address behind a virtual one of a runtime region; other addresses are
	// physical already (no virtual map, or the firmware did not convert the pointer).
	uint64_t to_physical(uint64_t address) const
	{
		for (uint32_t at = 0; at + descriptor_size <= size; at += descriptor_size) {
			const uint8_t *d = descriptors + at;
			const uint64_t physical = le64(d + 8), virt = le64(d + 16);
			const uint64_t bytes = le64(d + 24) << page_shift;
			if ((le64(d + 32) & memory_runtime) && virt <= address && address - virt < bytes)
				return physical + (address - virt);
		}
		return address;
	}
};

// "pppppppp:vvvvvvvvvvvvvvvv:nnnnnnnn" for each runtime region: physical start, virtual
// start, pages.
char runtime_text[1024];

void report_runtime_regions(report_line &line, const memory_map &map)
{
	text_buffer text(runtime_text, sizeof runtime_text);
	for (uint32_t at = 0; at + map.descriptor_size <= map.size; at += map.descriptor_size) {
		const uint8_t *d = map.descriptors + at;
		if (!(le64(d + 32) & memory_runtime))
			continue;
		if (text.length())
			text.put(' ');
		text.hex(le64(d + 8), 8);
		text.put(':');
		text.hex(le64(d + 16), 16);
		text.put(':');
		text.hex(le64(d + 24), 8);
	}
	line.text("runtime", runtime_text, text.length());
}

// What is reported of a configuration table beside its address.
enum class contents : uint8_t {
	address_only,
	cpu_state,
	display,
	initrd,
	seed,
	tpm_log,
	final_events,
};

// The kernel's configuration tables by GUID (in the firmware's in-memory byte order).
struct known_table {
	char field[20];
	uint8_t guid[16];
	contents read;
};

constexpr known_table known_tables[] = {
	{"mmap_table", {0x3f, 0x68, 0x0f, 0x80, 0x8b, 0xd0, 0x3a, 0x42,
			0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}, contents::address_only},
	{"memreserve_table", {0xc6, 0xb0, 0x8e, 0x88, 0xde, 0x8e, 0xf5, 0x4f,
			      0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}, contents::address_only},
	{"cpu_state_table", {0xaa, 0xe4, 0x79, 0xef, 0x3d, 0x3c, 0x89, 0x49,
			     0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}, contents::cpu_state},
	{"display_table", {0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40,
			   0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}, contents::display},
	{"initrd_table", {0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
			  0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}, contents::initrd},
	{"seed_table", {0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42,
			0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}, contents::seed},
	{"tpm_log_table", {0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49,
			   0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}, contents::tpm_log},
	// The firmware's final events: read after the log, whose header it needs.
	{"final_events_table", {0x96, 0xd0, 0x2e, 0x1e, 0xe2, 0x30, 0x54, 0x42,
				0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}, contents::final_events},
};

bool same_guid(const uint8_t *a, const uint8_t *b)
{
	for (int i = 0; i < 16; ++i)
		if (a[i] != b[i])
			return false;
	return true;
}

// The system table's configuration tables: where the array is (translated), how many entries,
// and the vendor table of each known GUID (0 when absent); the CPU-state words.
void report_config_tables(report_line &line, uint64_t system_table, const memory_map &map)
{
	const uint8_t *st = at_address(system_table);
	const uint32_t count = le32(st + 64);
	const uint64_t array = map.to_physical(le32(st + 68));
	line.hex("tables", count);
	line.hex("tables_at", static_cast<uint32_t>(array));
	if (count > config_tables_max)
		return;
	for (const known_table &known : known_tables) {
		uint32_t found = 0;
		for (uint32_t i = 0; i < count && !found; ++i) {
			const uint8_t *entry = at_address(array) + 20 * i;
			if (same_guid(entry, known.guid))
				found = le32(entry + 16);
		}
		line.hex(known.field, found);
		if (!found)
			continue;
		const uint8_t *table = at_address(found);
		switch (known.read) {
		case contents::address_only:
			break;
		case contents::initrd:
			// Where the initrd lies, its size and the CRC-32 of its bytes.
			line.hex("initrd_base", le32(table));
			line.hex("initrd_size", le32(table + 4));
			line.hex("initrd_crc", crc32(at_address(le32(table)), le32(table + 4)));
			break;
		case contents::cpu_state:
			line.hex("cpu_entry_cpsr", le32(table));
			line.hex("cpu_entry_sctlr", le32(table + 4));
			line.hex("cpu_exit_cpsr", le32(table + 8));
			line.hex("cpu_exit_sctlr", le32(table + 12));
			break;
		case contents::seed:
			report_seed_table(line, table);
			break;
		case contents::tpm_log:
			report_tpm_event_log(line, table);
			break;
		case contents::final_events:
			report_tpm_final_events(line, table);
			break;
		case contents::display:
			report_display_info(line, table);
			break;
		}
	}
}

const uint8_t *property(const device_tree &tree, const char *name, uint32_t length)
{
	uint32_t found = 0;
	const uint8_t *value = tree.chosen_property(name, &found);
	return value && found == length ? value : nullptr;
}

}

void report_uefi_handover(report_line &line, uintptr_t tree_address)
{
	device_tree tree;
	if (!tree.open(tree_address))
		return;
	const uint8_t *system_table = property(tree, "kovra,uefi-system-table", 8);
	if (!system_table)
		return;
	line.hex("rsvmap", tree.reservation_count());
	uint32_t length = 0;
	const uint8_t *bootargs = tree.chosen_property("bootargs", &length);
	if (bootargs && length && !bootargs[length - 1]) {
		line.text("bootargs", reinterpret_cast<const char *>(bootargs), length - 1);
		note_boot_arguments(reinterpret_cast<const char *>(bootargs), length - 1);
	}
	line.hex64("systab", be64(system_table));
	const uint8_t *model = tree.root_property("model", &length);
	if (model && length && !model[length - 1])
		line.text("model", reinterpret_cast<const char *>(model), length - 1);
	report_pci_functions(line, tree);

	const uint8_t *start = property(tree, "kovra,uefi-mmap-start", 8);
	const uint8_t *size = property(tree, "kovra,uefi-mmap-size", 4);
	const uint8_t *descriptor_size = property(tree, "kovra,uefi-mmap-desc-size", 4);
	const uint8_t *version = property(tree, "kovra,uefi-mmap-desc-ver", 4);
	if (!start || !size || !descriptor_size || !version)
		return;
	line.hex64("mmap", be64(start));
	line.hex("mmap_size", be32(size));
	line.hex("mmap_desc_size", be32(descriptor_size));
	line.hex("mmap_desc_ver", be32(version));

	const bool readable = be32(descriptor_size) >= descriptor_min_size &&
			      be32(size) <= memory_map_max_size;
	const memory_map map{at_address(be64(start)), readable ? be32(size) : 0,
			     be32(descriptor_size)};
	if (readable)
		report_runtime_regions(line, map);
	report_config_tables(line, be64(system_table), map);
}
