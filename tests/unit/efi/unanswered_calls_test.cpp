// Firmware calls that report success and write nothing, swept over whole boots.
//
// Each configuration below is a firmware the stub boots on, from efi_app_entry to the kernel's
// entry; together they reach every firmware call the stub makes. A plain boot of each records its
// calls. Then every call that hands something back (named by the call and its place among the
// calls of that name) is answered once with EFI_SUCCESS and nothing written, the fake's
// fail(call, EFI_SUCCESS), and once with a failure, in two boots of their own: the two must take
// the same road.
//
// The same road is the same BootRecord: how the boot ended (the kernel entered, or the status
// returned to the firmware), the whole console, the stub's configuration tables by their contents
// (the memory map's by its presence only), the kernel's device tree but for the two properties
// that hold addresses, what the boot did to the firmware (PCI drivers disconnected and command
// registers written, graphics modes set, time stalled, data measured, the "RandomSeed" variable,
// events and files left open, exits tried) and the pool blocks and page allocations it left. No
// address is compared: every boot has a fake of its own. Neither boot may misuse the firmware.
//
// The stub's code is built with -ftrivial-auto-var-init=pattern for these tests, so an output
// that a call leaves unwritten in a local holds a pattern, not whatever the stack held before.
//
// CALL_TABLE says how each call is treated: the failure whose road its success without output
// must take, or why it is left out (no output, or an output that no check can tell from a real
// answer). Every call of every boot must be in it, and the boots must reach every call it names.
#include <gtest/gtest.h>

#include <libfdt.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "boot-sequence.h"
#include "cpu-state.h"
#include "display-info.h"
#include "entry.h"
#include "initrd.h"
#include "memory-map.h"
#include "random-seed.h"
#include "stub-data.h"
#include "stub-fixture.h"
#include "tpm-event-log.h"
#include "tree-helpers.h"
#include "uefi/device-path.h"
#include "uefi/file.h"
#include "uefi/graphics-output.h"
#include "uefi/load-file2.h"
#include "uefi/memory-attribute.h"
#include "uefi/pci-io.h"
#include "uefi/rng.h"
#include "uefi/tcg2.h"
#include "uefi/text-output.h"

using namespace efi_stub;
using efi_test::content;
using efi_test::image_volume;
using fakefw::Arguments;
using fakefw::CallName;
using fakefw::ConsoleIn;
using fakefw::ConsoleOut;
using fakefw::DevicePathFromText;
using fakefw::FakeFirmware;
using fakefw::File;
using fakefw::FileSystem;
using fakefw::GraphicsOutput;
using fakefw::LoadFile2;
using fakefw::MemoryAttribute;
using fakefw::PciIo;
using fakefw::Rng;
using fakefw::Service;
using fakefw::Tcg2;

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const void *data, size_t size)
{
	std::string text;
	const auto *p = static_cast<const uint8_t *>(data);
	for (size_t i = 0; i < size; ++i) {
		char two[3];
		std::snprintf(two, sizeof two, "%02x", p[i]);
		text += two;
	}
	return text;
}

std::string hex(const Bytes &bytes) { return hex(bytes.data(), bytes.size()); }

std::string number(uint32_t value)
{
	char text[16];
	std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
	return text;
}

// A size and a checksum (FNV-1a) of bytes too many to list.
std::string digest(const void *data, size_t size)
{
	uint64_t sum = 0xcbf29ce484222325ull;
	for (size_t i = 0; i < size; ++i) {
		sum ^= static_cast<const uint8_t *>(data)[i];
		sum *= 0x100000001b3ull;
	}
	char text[48];
	std::snprintf(text, sizeof text, "%zu bytes, sum %016llx", size,
		      static_cast<unsigned long long>(sum));
	return text;
}

// ---- What a boot did -----------------------------------------------------------------------

struct BootRecord {
	std::string ending;                 // "kernel entered", or the status returned
	std::string console;
	std::vector<std::string> tables;    // the stub's configuration tables
	std::vector<std::string> tree;      // the kernel's device tree: its nodes and properties
	std::vector<std::string> effects;   // what the boot did to the firmware
	size_t pool_blocks = 0;
	size_t page_allocations = 0;
	std::vector<std::string> misuse;
	std::vector<fakefw::CallRecord> calls;

	// Everything but the calls, as one text (for the plain boots' checks).
	std::string all() const
	{
		std::string text = ending + "\n" + console;
		for (const auto *lines : {&tables, &tree, &effects})
			for (const std::string &line : *lines)
				text += line + "\n";
		return text;
	}
};

void record_tables(const FakeFirmware &fw, BootRecord &r)
{
	auto line = [&](const char *name, const std::string &what) {
		r.tables.push_back(std::string(name) + ": " + what);
	};
	if (const void *t = fw.config_table(KOVRA_EFI_MEMRESERVE_CONFIG_TABLE_GUID))
		line("memory reservations", hex(t, sizeof(memreserve_table)));
	if (fw.config_table(KOVRA_EFI_MEMORY_MAP_TABLE_GUID))
		line("memory map", "installed");
	if (const auto *t = static_cast<const initrd_table *>(
		    fw.config_table(KOVRA_EFI_INITRD_MEDIA_GUID)))
		line("initrd", digest(efi_test::bytes_at(t->initrd_base, t->initrd_size).data(),
				      t->initrd_size));
	if (const auto *t = static_cast<const seed_table *>(fw.config_table(KOVRA_EFI_SEED_TABLE_GUID)))
		line("seed", digest(t->seed_bytes, t->seed_size));
	if (const auto *t = static_cast<const uint8_t *>(
		    fw.config_table(KOVRA_EFI_EVENT_LOG_TABLE_GUID))) {
		tpm_event_log_table head;
		memcpy(&head, t, sizeof head);
		line("event log", "version " + std::to_string(head.log_version) + ", final events " +
					  std::to_string(head.final_events_length) + ", " +
					  digest(t + sizeof head, head.log_size));
	}
	if (const void *t = fw.config_table(KOVRA_EFI_DISPLAY_INFO_TABLE_GUID))
		line("display", hex(t, sizeof(display_info_block)));
	if (const void *t = fw.config_table(KOVRA_EFI_CPU_STATE_TABLE_GUID))
		line("cpu state", hex(t, sizeof(cpu_state_table)));
}

void record_tree(const fakefw::KernelEntry &entry, BootRecord &r)
{
	const void *tree = entry.tree.data();
	r.tree.push_back("size " + std::to_string(entry.tree_size));
	for (const std::string &node : efi_test::tree_nodes(tree)) {
		r.tree.push_back(node);
		for (const std::string &name : efi_test::tree_property_names(tree, node.c_str())) {
			if (node == "/chosen" &&
			    (name == "kovra,uefi-system-table" || name == "kovra,uefi-mmap-start"))
				continue; // addresses
			r.tree.push_back(node + " " + name + " = " +
					 hex(*efi_test::tree_property(tree, node.c_str(), name.c_str())));
		}
	}
}

void record_effects(const FakeFirmware &fw, BootRecord &r)
{
	const std::vector<PciIo *> pci = fw.models<PciIo>();
	std::string gone = "disconnected:";
	for (EFI_HANDLE handle : fw.disconnected()) {
		std::string name = " another handle";
		for (size_t i = 0; i < pci.size(); ++i)
			if (pci[i]->handle == handle)
				name = " PCI " + std::to_string(i);
		gone += name;
	}
	r.effects.push_back(gone);
	for (size_t i = 0; i < pci.size(); ++i)
		r.effects.push_back("PCI " + std::to_string(i) + " command " +
				    number(pci[i]->read16(PCI_COMMAND_OFFSET)));
	const std::vector<GraphicsOutput *> adapters = fw.models<GraphicsOutput>();
	for (size_t i = 0; i < adapters.size(); ++i) {
		std::string set = "adapter " + std::to_string(i) + " modes set:";
		for (UINT32 mode : adapters[i]->modes_set)
			set += " " + std::to_string(mode);
		r.effects.push_back(set);
	}
	r.effects.push_back("stalled " + std::to_string(fw.stalled() / 10) + " us");
	for (const fakefw::Measurement &m : fw.measurements())
		r.effects.push_back("measured " + std::to_string(m.length) + " bytes: " + hex(m.event));
	r.effects.push_back(std::string("RandomSeed ") +
			    (fw.variable(u"RandomSeed", KOVRA_EFI_SEED_TABLE_GUID) ? "kept" : "gone"));
	r.effects.push_back("events open " + std::to_string(fw.open_events()));
	r.effects.push_back("files open " + std::to_string(fw.models<File>().size()));
	r.effects.push_back("exits tried " + std::to_string(fw.call_count(Service::ExitBootServices)));
}

// ---- The configurations ----------------------------------------------------------------------

struct Configuration {
	const char *name;
	std::function<void(FakeFirmware &)> set_up;
	// What its plain boot shows (console, tables, tree or effects): the parts of the stub it is
	// there to reach.
	std::vector<std::string> shows;
};

// The fake's default layout with less conventional memory behind the runtime regions (the
// tree, files, initrd and pool), and in front of them a range that no host memory backs, which
// the kernel's 34 MiB are claimed from: nothing in these tests writes the kernel's room, and the
// fake fills every page it hands out, which for 34 MiB would take most of a boot's time.
FakeFirmware::Config sweep_memory()
{
	FakeFirmware::Config config;
	config.regions = {
		{EfiRuntimeServicesCode, 16, EFI_MEMORY_RUNTIME},
		{EfiRuntimeServicesData, 16, EFI_MEMORY_RUNTIME},
		{EfiConventionalMemory, (16u << 20) / EFI_PAGE_SIZE},
	};
	return config;
}
constexpr uint32_t KERNEL_RANGE = 64u << 20;

constexpr EFI_GUID VOLUME{0x3a4c1e55, 0x0b1d, 0x4f0e, {0x9a, 0x11, 0x42, 0x6b, 0x5d, 0x70, 0x21, 0x8c}};
constexpr char16_t VOLUME_TEXT[] = u"VenHw(3A4C1E55-0B1D-4F0E-9A11-426B5D70218C)";
constexpr EFI_GUID MOK_VENDOR_GUID{
	0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};
constexpr UINT32 NON_VOLATILE = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
				EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 VOLATILE = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT16 NETWORK = 0x0200;

// A "dtb=" file: a tree with a node of its own.
Bytes board_tree()
{
	return efi_test::make_tree([](void *tree) { fdt_add_subnode(tree, 0, "board"); });
}

void secure_boot_variables(FakeFirmware &fw, uint8_t mok_state, UINT32 mok_attributes)
{
	fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, NON_VOLATILE, {1});
	fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, VOLATILE, {0});
	fw.set_variable(u"MokSBStateRT", MOK_VENDOR_GUID, mok_attributes, {mok_state});
}

// The console-output marker on an adapter's handle (a protocol without functions).
int console_marker;

GraphicsOutput &adapter(FakeFirmware &fw, bool on_console)
{
	GraphicsOutput &gop = fw.add<GraphicsOutput>(
		nullptr,
		std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION>{
			GraphicsOutput::mode(640, 480),
			GraphicsOutput::mode(800, 600, PixelRedGreenBlueReserved8BitPerColor),
			GraphicsOutput::mode(1024, 768, PixelBltOnly),
			GraphicsOutput::mode(1280, 720)},
		0, 0x3f000000);
	if (on_console)
		fw.install_protocol(gop.handle, EFI_CONSOLE_OUT_DEVICE_GUID, &console_marker);
	return gop;
}

const std::vector<Configuration> &configurations()
{
	static const std::vector<Configuration> all = {
		{"Defaults", [](FakeFirmware &) {}, {"Generating empty DTB", "kernel entered"}},
		// Two "initrd=" files, one on a volume that a text device path names, and a "dtb="
		// file; no Secure Boot variables.
		{"Files",
		 [](FakeFirmware &fw) {
			 image_volume(fw, {{u"one.img", content(1, 5000)}, {u"board.dtb", board_tree()}});
			 FileSystem::volume(fw, VOLUME, {{u"two.img", content(2, 300)}});
			 fw.add<DevicePathFromText>(nullptr);
			 fw.set_load_options(u"initrd=one.img initrd=" + std::u16string(VOLUME_TEXT) +
					     u"/\\two.img dtb=\\board.dtb root=/dev/vda");
		 },
		 {"Loaded initrd from command line option", "initrd: 5300 bytes",
		  "Using DTB from command line", "\n/board\n"}},
		// The initrd through LoadFile2, measured, with a TPM that keeps logs in both formats
		// and final events.
		{"LoadFile2AndTpm",
		 [](FakeFirmware &fw) {
			 LoadFile2::offer(fw, KOVRA_EFI_INITRD_MEDIA_GUID, content(3, 4000));
			 Tcg2 &tcg2 = fw.enable_tcg2();
			 Bytes log = Tcg2::spec_id_header({{TPM_ALG_SHA256, 32}});
			 const size_t last = log.size();
			 const Bytes event = Tcg2::event2(9, 0xd, {{TPM_ALG_SHA256, Bytes(32, 2)}},
							  Bytes(20, 0x22));
			 log.insert(log.end(), event.begin(), event.end());
			 tcg2.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log, last);
			 tcg2.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2,
				      Tcg2::event1(0, 8, Bytes(7, 0x33), 0xaa), 0);
			 tcg2.install_final_events(
				 1, Tcg2::event2(9, 6, {{TPM_ALG_SHA256, Bytes(32, 3)}}, Bytes(50, 0x55)));
			 fw.set_load_options(u"root=/dev/vda");
		 },
		 {"Loaded initrd from KOVRA_EFI_INITRD_MEDIA_GUID device path",
		  "Measured initrd data into PCR 9", "event log: version 2, final events 100"}},
		// PCI bus mastering stopped: a bridge on bus 0 and behind it a network controller, a
		// display controller and a second bridge; a network controller on bus 0.
		{"Pci",
		 [](FakeFirmware &fw) {
			 fw.add<PciIo>(nullptr, UINTN(0), UINTN(1), UINTN(0), PCI_CLASS_BRIDGE_P2P,
				       UINT16(0x0107));
			 fw.add<PciIo>(nullptr, UINTN(1), UINTN(0), UINTN(0), NETWORK, UINT16(0x0006));
			 fw.add<PciIo>(nullptr, UINTN(0), UINTN(2), UINTN(0), NETWORK, UINT16(0x0006));
			 fw.add<PciIo>(nullptr, UINTN(1), UINTN(1), UINTN(0), PCI_CLASS_DISPLAY_VGA,
				       UINT16(0x0007));
			 fw.add<PciIo>(nullptr, UINTN(1), UINTN(2), UINTN(0), PCI_CLASS_BRIDGE_P2P,
				       UINT16(0x0007));
			 fw.set_load_options(u"efi=disable_early_pci_dma");
		 },
		 {"disconnected: PCI 1 PCI 4\n", "PCI 0 command 0x00000103",
		  "PCI 4 command 0x00000003"}},
		// Secure Boot in force: "dtb=" is named and ignored.
		{"SecureBootEnabled",
		 [](FakeFirmware &fw) {
			 image_volume(fw, {{u"board.dtb", board_tree()}});
			 secure_boot_variables(fw, 1, NON_VOLATILE);
			 fw.set_load_options(u"dtb=\\board.dtb");
		 },
		 {"UEFI Secure Boot is enabled.", "Ignoring DTB from command line."}},
		// Secure Boot turned off for this boot by a volatile "MokSBStateRT" of 1: the "dtb="
		// file is loaded.
		{"SecureBootOffByMok",
		 [](FakeFirmware &fw) {
			 image_volume(fw, {{u"board.dtb", board_tree()}});
			 secure_boot_variables(fw, 1, VOLATILE);
			 fw.set_load_options(u"dtb=\\board.dtb");
		 },
		 {"Using DTB from command line", "\n/board\n"}},
		// Every source of the seed: the generator, "RandomSeed" and an earlier stage's table.
		{"Seed",
		 [](FakeFirmware &fw) {
			 fw.add<Rng>(nullptr);
			 fw.set_variable(u"RandomSeed", KOVRA_EFI_SEED_TABLE_GUID, NON_VOLATILE,
					 content(4, 64));
			 void *block = nullptr;
			 fw.allocate_pool(EfiACPIReclaimMemory, 4 + 16, &block);
			 auto *earlier = static_cast<seed_table *>(block);
			 earlier->seed_size = 16;
			 memset(earlier->seed_bytes, 0x5e, 16);
			 fw.add_config_table(KOVRA_EFI_SEED_TABLE_GUID, earlier);
		 },
		 {"seed: 112 bytes", "RandomSeed gone"}},
		// The largest mode of two adapters, the one on the console chosen.
		{"GraphicsAuto",
		 [](FakeFirmware &fw) {
			 adapter(fw, false);
			 adapter(fw, true);
			 fw.set_load_options(u"video=efifb:auto");
		 },
		 {"adapter 1 modes set: 3", "display: "}},
		// The mode list, ended by a key.
		{"GraphicsListWithKey",
		 [](FakeFirmware &fw) {
			 adapter(fw, true);
			 fw.console_in()->press({0, u'x'}, 100000);
			 fw.set_load_options(u"video=efifb:list");
		 },
		 {"Available graphics modes are 0-3", "stalled 0 us"}},
		// The mode list without a keyboard: the wait fails and the stub stalls instead.
		{"GraphicsListWithoutKeyboard",
		 [](FakeFirmware &fw) {
			 adapter(fw, true);
			 fw.remove_console_in();
			 fw.set_load_options(u"video=efifb:list");
		 },
		 {"Unable to read key, continuing in 10 seconds", "stalled 10000000 us"}},
		// A map key gone stale inside the first ExitBootServices: the map is read again.
		{"StaleMapKey", [](FakeFirmware &fw) { fw.change_map_during_exit(1); },
		 {"exits tried 2", "kernel entered"}},
	};
	return all;
}

// One boot of a configuration, with plan's faults (and recorders).
BootRecord boot(const Configuration &configuration,
		const std::function<void(FakeFirmware &)> &plan = {})
{
	efi_test::CaseFirmware fw(sweep_memory());
	fw.add_memory_region(EfiConventionalMemory, fw.arena_start() - KERNEL_RANGE,
			     KERNEL_RANGE / EFI_PAGE_SIZE);
	configuration.set_up(fw);
	if (plan)
		plan(fw);

	BootRecord r;
	try {
		r.ending = "returned " + number(efi_app_entry(fw.image_handle(), fw.system_table()));
	} catch (const fakefw::KernelEntered &) {
		r.ending = "kernel entered";
		record_tree(*fw.kernel_entry(), r);
	}
	r.console = fw.console_text();
	record_tables(fw, r);
	record_effects(fw, r);
	r.pool_blocks = fw.pool_blocks_in_use();
	r.page_allocations = fw.page_allocations_in_use();
	r.calls = fw.calls();
	r.misuse = fw.take_misuse(); // the test reports them
	return r;
}

// ---- The calls -------------------------------------------------------------------------------

// One call of a boot: its name, its place among the calls of that name (as the fake's nth()
// counts), its GUID, and for some calls a word for what their arguments ask.
struct Call {
	std::string name;
	unsigned nth;
	std::optional<EFI_GUID> guid;
	std::string word;
};

// The words of the calls whose arguments tell their uses apart.
const std::map<std::string, std::function<std::string(const Arguments &)>, std::less<>> &words()
{
	static const std::map<std::string, std::function<std::string(const Arguments &)>,
			      std::less<>>
		all = {
			{Service::AllocatePages,
			 [](const Arguments &a) -> std::string {
				 switch (a.at<EFI_ALLOCATE_TYPE>(0)) {
				 case AllocateAddress:
					 return "at";
				 case AllocateMaxAddress:
					 return "below";
				 default:
					 return "any";
				 }
			 }},
			{Service::GetMemoryMap,
			 [](const Arguments &a) -> std::string {
				 return a.at<EFI_MEMORY_DESCRIPTOR *>(1) ? "read" : "probe";
			 }},
			{Service::LocateHandle,
			 [](const Arguments &a) -> std::string {
				 return a.at<EFI_HANDLE *>(4) ? "lookup" : "probe";
			 }},
			{Service::GetVariable,
			 [](const Arguments &a) {
				 std::string name;
				 for (const CHAR16 *u = a.at<const CHAR16 *>(0); *u; ++u)
					 name += static_cast<char>(*u);
				 return a.at<void *>(4) ? name : name + "_probe";
			 }},
			{PciIo::PciRead,
			 [](const Arguments &a) -> std::string {
				 const UINT32 offset = a.at<UINT32>(1);
				 return offset == PCI_CLASS_CODE_OFFSET ? "class"
				       : offset == PCI_COMMAND_OFFSET ? "command"
								      : "other";
			 }},
			{LoadFile2::LoadFile,
			 [](const Arguments &a) -> std::string {
				 return a.at<void *>(3) ? "read" : "probe";
			 }},
			{Tcg2::GetEventLog,
			 [](const Arguments &a) {
				 return "format" + std::to_string(a.at<EFI_TCG2_EVENT_LOG_FORMAT>(0));
			 }},
			{GraphicsOutput::QueryMode,
			 [](const Arguments &a) { return "mode" + std::to_string(a.at<UINT32>(0)); }},
		};
	return all;
}

// A plain boot of a configuration and its calls.
struct PlainBoot {
	BootRecord record;
	std::vector<Call> calls;
};

PlainBoot plain_boot(const Configuration &configuration)
{
	std::map<std::string, std::deque<std::string>, std::less<>> seen;
	PlainBoot plain;
	plain.record = boot(configuration, [&](FakeFirmware &fw) {
		for (const auto &[name, word] : words())
			fw.tamper(name).out([&seen, name = name, word = word](const Arguments &a) {
				seen[name].push_back(word(a));
			});
	});
	std::map<std::string, unsigned> count;
	for (const fakefw::CallRecord &record : plain.record.calls) {
		Call call{record.call, ++count[record.call], record.guid, ""};
		auto it = seen.find(record.call);
		if (it != seen.end() && !it->second.empty()) {
			call.word = it->second.front();
			it->second.pop_front();
		}
		plain.calls.push_back(call);
	}
	return plain;
}

const std::vector<PlainBoot> &plain_boots()
{
	static const std::vector<PlainBoot> all = [] {
		std::vector<PlainBoot> boots;
		for (const Configuration &c : configurations())
			boots.push_back(plain_boot(c));
		return boots;
	}();
	return all;
}

// ---- How each call is treated ----------------------------------------------------------------

enum class Treatment {
	compared,      // a success without output must take the road of `failure`
	no_output,     // the call hands nothing back: nothing to leave unwritten
	left_out,      // its output cannot be told from a real answer (why says how)
	outside_boot,  // the boot never makes it (why says where it is shown)
};

struct Rule {
	CallName call;
	std::optional<EFI_GUID> guid; // only calls with this GUID
	const char *word;             // only calls whose arguments show this word
	Treatment treatment;
	EFI_STATUS failure; // compared: the failure whose road it must take
	const char *why;

	bool matches(const Call &c) const
	{
		return c.name == call && (!guid || (c.guid && *c.guid == *guid)) &&
		       (!word || c.word == word);
	}
};

// The failure each compared call stands for is the one a firmware gives when it has nothing to
// hand back, in the stub's words where the stub names one; where the status is not observable
// beyond the road, EFI_DEVICE_ERROR.
const std::vector<Rule> CALL_TABLE = {
	// Boot services.
	{Service::AllocatePages, {}, "at", Treatment::left_out, EFI_SUCCESS,
	 "AllocateAddress: a real answer hands back the very address it was given"},
	{Service::AllocatePages, {}, nullptr, Treatment::compared, EFI_OUT_OF_RESOURCES,
	 "no pages"},
	{Service::AllocatePool, {}, nullptr, Treatment::compared, EFI_OUT_OF_RESOURCES,
	 "no memory"},
	{Service::GetMemoryMap, {}, nullptr, Treatment::compared, EFI_LOAD_ERROR,
	 "the stub's status for a map it cannot read"},
	{Service::HandleProtocol, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr, Treatment::left_out,
	 EFI_SUCCESS,
	 "a marker protocol: a real answer's interface is null as well, only the status tells"},
	{Service::HandleProtocol, {}, nullptr, Treatment::compared, EFI_UNSUPPORTED,
	 "the handle does not carry the protocol"},
	{Service::LocateProtocol, {}, nullptr, Treatment::compared, EFI_NOT_FOUND, "no instance"},
	{Service::LocateHandle, {}, nullptr, Treatment::compared, EFI_NOT_FOUND, "no handles"},
	{Service::LocateDevicePath, {}, nullptr, Treatment::compared, EFI_NOT_FOUND,
	 "no device on the path carries the protocol"},
	{Service::CreateEvent, {}, nullptr, Treatment::compared, EFI_OUT_OF_RESOURCES, "no event"},
	{Service::WaitForEvent, {}, nullptr, Treatment::compared, EFI_DEVICE_ERROR, "plain failure"},
	{Service::FreePages, {}, nullptr, Treatment::no_output, EFI_SUCCESS, ""},
	{Service::FreePool, {}, nullptr, Treatment::no_output, EFI_SUCCESS, ""},
	{Service::InstallConfigurationTable, {}, nullptr, Treatment::no_output, EFI_SUCCESS, ""},
	{Service::ExitBootServices, {}, nullptr, Treatment::no_output, EFI_SUCCESS, ""},
	{Service::SetTimer, {}, nullptr, Treatment::no_output, EFI_SUCCESS, ""},
	{Service::CloseEvent, {}, nullptr, Treatment::no_output, EFI_SUCCESS, ""},
	{Service::Stall, {}, nullptr, Treatment::no_output, EFI_SUCCESS, ""},
	{Service::DisconnectController, {}, nullptr, Treatment::no_output, EFI_SUCCESS, ""},
	// Runtime services.
	{Service::GetVariable, {}, "RandomSeed", Treatment::left_out, EFI_SUCCESS,
	 "the seed's bytes: a real read of the variable at its probed size hands back the size it "
	 "was given"},
	{Service::GetVariable, {}, nullptr, Treatment::compared, EFI_DEVICE_ERROR,
	 "a read that fails otherwise than by a missing variable"},
	{Service::SetVariable, {}, nullptr, Treatment::no_output, EFI_SUCCESS, ""},
	{Service::SetVirtualAddressMap, {}, nullptr, Treatment::no_output, EFI_SUCCESS, ""},
	// Protocol functions.
	{ConsoleOut::OutputString, {}, nullptr, Treatment::no_output, EFI_SUCCESS, ""},
	{ConsoleIn::ReadKeyStroke, {}, nullptr, Treatment::compared, EFI_DEVICE_ERROR,
	 "plain failure"},
	{GraphicsOutput::QueryMode, {}, nullptr, Treatment::compared, EFI_DEVICE_ERROR,
	 "plain failure"},
	{GraphicsOutput::SetMode, {}, nullptr, Treatment::no_output, EFI_SUCCESS, ""},
	{PciIo::GetLocation, {}, nullptr, Treatment::compared, EFI_DEVICE_ERROR, "plain failure"},
	{PciIo::PciRead, {}, nullptr, Treatment::compared, EFI_DEVICE_ERROR, "plain failure"},
	{PciIo::PciWrite, {}, nullptr, Treatment::no_output, EFI_SUCCESS, ""},
	{LoadFile2::LoadFile, {}, "read", Treatment::left_out, EFI_SUCCESS,
	 "the initrd's bytes: a real answer hands back the size it was given"},
	{LoadFile2::LoadFile, {}, nullptr, Treatment::compared, EFI_DEVICE_ERROR,
	 "any probe answer but EFI_BUFFER_TOO_SMALL"},
	{Tcg2::GetEventLog, {}, nullptr, Treatment::compared, EFI_DEVICE_ERROR, "plain failure"},
	{Tcg2::HashLogExtendEvent, {}, nullptr, Treatment::no_output, EFI_SUCCESS, ""},
	{FileSystem::OpenVolume, {}, nullptr, Treatment::compared, EFI_LOAD_ERROR,
	 "the stub's status for an open that hands back no file"},
	{File::Open, {}, nullptr, Treatment::compared, EFI_LOAD_ERROR,
	 "the stub's status for an open that hands back no file"},
	{File::GetInfo, {}, nullptr, Treatment::compared, EFI_LOAD_ERROR,
	 "the status of a file that cannot be read"},
	{File::Read, {}, nullptr, Treatment::left_out, EFI_SUCCESS,
	 "the file's bytes: a real answer hands back the count it was given"},
	{File::Close, {}, nullptr, Treatment::no_output, EFI_SUCCESS, ""},
	{Rng::GetRNG, {}, nullptr, Treatment::left_out, EFI_SUCCESS,
	 "the generator's bytes, and nothing else: any bytes are a real answer"},
	{DevicePathFromText::ConvertTextToDevicePath, {}, nullptr, Treatment::left_out, EFI_SUCCESS,
	 "answers with the path, not a status: one without a path is none, its failure"},
	{MemoryAttribute::GetMemoryAttributes, {}, nullptr, Treatment::outside_boot, EFI_SUCCESS,
	 "image protection is no step of the boot: "
	 "unit.efi.ImageProtection.UnansweredAttributesAreAFailedRead"},
	{MemoryAttribute::SetMemoryAttributes, {}, nullptr, Treatment::outside_boot, EFI_SUCCESS,
	 "no output, and no step of the boot"},
	{MemoryAttribute::ClearMemoryAttributes, {}, nullptr, Treatment::outside_boot, EFI_SUCCESS,
	 "no output, and no step of the boot"},
};

const Rule *rule_for(const Call &call)
{
	for (const Rule &rule : CALL_TABLE)
		if (rule.matches(call))
			return &rule;
	return nullptr;
}

// ---- The sweep -------------------------------------------------------------------------------

struct SweepCase {
	const Configuration *configuration;
	Call call;
	EFI_STATUS failure;
	std::string name;
};

void PrintTo(const SweepCase &c, std::ostream *out) { *out << c.name; }

std::string guid_name(const std::optional<EFI_GUID> &guid)
{
	static const std::pair<EFI_GUID, const char *> names[] = {
		{EFI_LOADED_IMAGE_PROTOCOL_GUID, "LoadedImage"},
		{EFI_PCI_IO_PROTOCOL_GUID, "PciIo"},
		{EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, "FileSystem"},
		{EFI_LOAD_FILE2_PROTOCOL_GUID, "LoadFile2"},
		{EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "Gop"},
		{EFI_TCG2_PROTOCOL_GUID, "Tcg2"},
		{EFI_RNG_PROTOCOL_GUID, "Rng"},
		{EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, "DevicePathFromText"},
	};
	if (guid)
		for (const auto &[g, name] : names)
			if (g == *guid)
				return name;
	return "";
}

// <configuration>_<call>_<nth>[_<word or protocol>], in the letters a test name may hold.
std::string case_name(const Configuration &configuration, const Call &call)
{
	std::string name = std::string(configuration.name) + "_" + call.name + "_" +
			   std::to_string(call.nth);
	const std::string what = call.word.empty() ? guid_name(call.guid) : call.word;
	if (!what.empty())
		name += "_" + what;
	for (char &c : name)
		if (!isalnum(static_cast<unsigned char>(c)))
			c = '_';
	return name;
}

std::vector<SweepCase> sweep_cases()
{
	std::vector<SweepCase> cases;
	for (size_t i = 0; i < configurations().size(); ++i) {
		const Configuration &configuration = configurations()[i];
		for (const Call &call : plain_boots()[i].calls) {
			const Rule *rule = rule_for(call);
			if (rule && rule->treatment == Treatment::compared)
				cases.push_back({&configuration, call, rule->failure,
						 case_name(configuration, call)});
		}
	}
	return cases;
}

// The call of the log that the case names.
const fakefw::CallRecord *find_call(const BootRecord &r, const Call &call)
{
	unsigned n = 0;
	for (const fakefw::CallRecord &record : r.calls)
		if (record.call == call.name && ++n == call.nth)
			return &record;
	return nullptr;
}

class UnansweredCalls : public ::testing::TestWithParam<SweepCase> {};

TEST_P(UnansweredCalls, TakeTheFailureRoad)
{
	const SweepCase &c = GetParam();
	const BootRecord unanswered = boot(*c.configuration, [&](FakeFirmware &fw) {
		fw.fail(c.call.name, EFI_SUCCESS).nth(c.call.nth);
	});
	const BootRecord failed = boot(*c.configuration, [&](FakeFirmware &fw) {
		fw.fail(c.call.name, c.failure).nth(c.call.nth);
	});

	// Each boot reached the call and gave it its answer.
	using Answered = std::pair<const BootRecord *, EFI_STATUS>;
	for (const auto &[boot, status] : {Answered{&unanswered, EFI_SUCCESS},
					   Answered{&failed, c.failure}}) {
		const fakefw::CallRecord *record = find_call(*boot, c.call);
		ASSERT_NE(record, nullptr);
		EXPECT_EQ(record->status, status);
		EXPECT_TRUE(record->guid == c.call.guid);
	}

	EXPECT_EQ(unanswered.ending, failed.ending);
	EXPECT_EQ(unanswered.console, failed.console);
	EXPECT_EQ(unanswered.tables, failed.tables);
	EXPECT_EQ(unanswered.tree, failed.tree);
	EXPECT_EQ(unanswered.effects, failed.effects);
	EXPECT_EQ(unanswered.pool_blocks, failed.pool_blocks);
	EXPECT_EQ(unanswered.page_allocations, failed.page_allocations);
	EXPECT_EQ(unanswered.misuse, std::vector<std::string>{});
	EXPECT_EQ(failed.misuse, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Boots, UnansweredCalls, ::testing::ValuesIn(sweep_cases()),
			 [](const ::testing::TestParamInfo<SweepCase> &info) {
				 return info.param.name;
			 });

// ---- The table and the boots -----------------------------------------------------------------

class UnansweredCallConfigurations : public ::testing::TestWithParam<size_t> {};

// Each plain boot reaches the kernel without misuse and shows what its configuration is for.
TEST_P(UnansweredCallConfigurations, PlainBoot)
{
	const Configuration &configuration = configurations()[GetParam()];
	const BootRecord &r = plain_boots()[GetParam()].record;
	EXPECT_EQ(r.ending, "kernel entered");
	EXPECT_EQ(r.misuse, std::vector<std::string>{});
	const std::string text = r.all();
	for (const std::string &shown : configuration.shows)
		EXPECT_NE(text.find(shown), std::string::npos) << shown << "\nin\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Boots, UnansweredCallConfigurations,
			 ::testing::Range(size_t{0}, configurations().size()),
			 [](const ::testing::TestParamInfo<size_t> &info) {
				 return std::string(configurations()[info.param].name);
			 });

// Every call of every boot is in the table: a new firmware call of the stub is swept or left out
// for a reason, never passed over.
TEST(UnansweredCallTable, EveryCallOfTheBootsIsInIt)
{
	for (size_t i = 0; i < configurations().size(); ++i) {
		for (const Call &call : plain_boots()[i].calls) {
			EXPECT_NE(rule_for(call), nullptr)
				<< configurations()[i].name << ": " << call.name << " " << call.word;
		}
	}
}

// The boots together reach every call the table names but those outside the boot, and every
// reason to leave a call out is given.
TEST(UnansweredCallTable, TheBootsReachEveryCallInIt)
{
	for (const Rule &rule : CALL_TABLE) {
		if (rule.treatment != Treatment::no_output) {
			EXPECT_STRNE(rule.why, "") << rule.call;
		}
		bool reached = false;
		for (const PlainBoot &plain : plain_boots())
			for (const Call &call : plain.calls)
				reached = reached || rule_for(call) == &rule;
		EXPECT_EQ(reached, rule.treatment != Treatment::outside_boot)
			<< rule.call << " " << (rule.word ? rule.word : "");
	}
}

} // namespace
