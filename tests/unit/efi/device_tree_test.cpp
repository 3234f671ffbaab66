// The kernel's device tree: its sources, its contents, and the failures of the tree and exit
// step with what they give back.
#include "device-tree.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <memory>
#include <optional>
#include <sstream>
#include <tuple>

#include "exit.h"
#include "memory-map.h"
#include "stub-fixture.h"
#include "tree-helpers.h"

using namespace efi_stub;
using efi_test::be32_bytes;
using efi_test::be64_bytes;
using efi_test::tree_property;
using fakefw::Service;

namespace {

// Sorted, as tree_property_names gives them.
const std::vector<std::string> chosen_properties = {
	"bootargs", "kovra,uefi-mmap-desc-size", "kovra,uefi-mmap-desc-ver", "kovra,uefi-mmap-size",
	"kovra,uefi-mmap-start", "kovra,uefi-system-table"};

// A board's tree as a firmware hands it over: a reservation, a memory node, a "/chosen" with
// a console and a command line of its own.
std::vector<uint8_t> board_tree(size_t size = 0x1000, size_t blob = 0)
{
	return efi_test::make_tree(
		[blob](void *t) {
			fdt_add_mem_rsv(t, 0x48000000, 0x100000);
			fdt_add_mem_rsv(t, 0x4f000000, 0x1000);
			fdt_setprop_u32(t, 0, "#address-cells", 1);
			const int memory = fdt_add_subnode(t, 0, "memory@40000000");
			fdt_setprop_string(t, memory, "device_type", "memory");
			const int chosen = fdt_add_subnode(t, 0, "chosen");
			fdt_setprop_string(t, chosen, "stdout-path", "/pl011@9000000");
			fdt_setprop_string(t, chosen, "bootargs", "from the firmware");
			void *data = nullptr;
			if (blob)
				fdt_setprop_placeholder(t, memory, "blob", blob, &data);
		},
		size);
}

// The tree of a "dtb=" file: a node of its own, a "/chosen" with a property of its own, and a
// reservation.
std::vector<uint8_t> file_tree()
{
	return efi_test::make_tree([](void *t) {
		fdt_add_mem_rsv(t, 0x4c000000, 0x2000);
		fdt_setprop_string(t, 0, "model", "from a file");
		fdt_add_subnode(t, 0, "from-file");
		const int chosen = fdt_add_subnode(t, 0, "chosen");
		fdt_setprop_string(t, chosen, "file-console", "serial0");
	});
}

// The tree with its root's first property made to run past the tree's end; its header still
// passes libfdt's own check.
std::vector<uint8_t> with_overrun(std::vector<uint8_t> tree)
{
	const uint32_t structure = fdt_off_dt_struct(tree.data());
	// The root node (its empty name padded to 4 bytes), then its first property's length.
	EXPECT_EQ(fdt32_ld(reinterpret_cast<const fdt32_t *>(&tree[structure])), FDT_BEGIN_NODE);
	EXPECT_EQ(fdt32_ld(reinterpret_cast<const fdt32_t *>(&tree[structure + 8])), FDT_PROP);
	const std::vector<uint8_t> huge = be32_bytes(0x100000);
	std::copy(huge.begin(), huge.end(), tree.begin() + structure + 12);
	EXPECT_EQ(fdt_check_header(tree.data()), 0);
	return tree;
}

// The tree with its memory-reservation list's end entry given the size 1: libfdt finds no end
// of the list before the tree's end, and counts an error. Its header still passes libfdt's own
// check.
std::vector<uint8_t> with_reservation_list_unended(std::vector<uint8_t> tree)
{
	uint32_t entry = fdt_off_mem_rsvmap(tree.data());
	while (fdt64_ld(reinterpret_cast<const fdt64_t *>(&tree[entry + 8])) != 0)
		entry += 16;
	tree[entry + 15] = 1;
	EXPECT_EQ(fdt_check_header(tree.data()), 0);
	EXPECT_EQ(fdt_num_mem_rsv(tree.data()), -FDT_ERR_TRUNCATED);
	return tree;
}

class KernelTree : public efi_test::StubTest {
protected:
	KernelTree() : tree(NEW_FDT_SIZE) {}
	const void *kernel() const { return tree.data(); }
	std::vector<uint8_t> tree;
};

TEST_F(KernelTree, Generated)
{
	ASSERT_TRUE(build_kernel_fdt(tree.data(), nullptr, 0, "console=ttyAMA0 root=/dev/vda"));
	EXPECT_EQ(fdt_check_header(kernel()), 0);
	EXPECT_LT(fdt_totalsize(kernel()), 0x1000u) << "packed";
	EXPECT_EQ(efi_test::tree_nodes(kernel()), (std::vector<std::string>{"/", "/chosen"}));
	EXPECT_EQ(efi_test::tree_property_names(kernel(), "/"),
		  (std::vector<std::string>{"#address-cells", "#size-cells"}));
	EXPECT_EQ(tree_property(kernel(), "/", "#address-cells"), be32_bytes(2));
	EXPECT_EQ(tree_property(kernel(), "/", "#size-cells"), be32_bytes(2));
	EXPECT_EQ(efi_test::tree_property_names(kernel(), "/chosen"), chosen_properties);
	EXPECT_EQ(efi_test::tree_string(kernel(), "/chosen", "bootargs"),
		  "console=ttyAMA0 root=/dev/vda");
	EXPECT_EQ(tree_property(kernel(), "/chosen", "kovra,uefi-system-table"),
		  be64_bytes(reinterpret_cast<uintptr_t>(fw.system_table())));
	EXPECT_EQ(tree_property(kernel(), "/chosen", "kovra,uefi-mmap-start"),
		  std::vector<uint8_t>(8, 0xff));
	for (const char *name :
	     {"kovra,uefi-mmap-size", "kovra,uefi-mmap-desc-size", "kovra,uefi-mmap-desc-ver"})
		EXPECT_EQ(tree_property(kernel(), "/chosen", name), std::vector<uint8_t>(4, 0xff))
			<< name;
	EXPECT_EQ(fdt_num_mem_rsv(kernel()), 0);
	EXPECT_EQ(console(), "");
}

TEST_F(KernelTree, CopiedFromASource)
{
	const std::vector<uint8_t> source = board_tree();
	ASSERT_TRUE(build_kernel_fdt(tree.data(), source.data(), source.size(), "root=/dev/vda"));
	EXPECT_EQ(efi_test::tree_nodes(kernel()),
		  (std::vector<std::string>{"/", "/chosen", "/memory@40000000"}));
	EXPECT_EQ(tree_property(kernel(), "/", "#address-cells"), be32_bytes(1))
		<< "the source's own cells stay";
	EXPECT_EQ(fdt_num_mem_rsv(kernel()), 0) << "the reservations are removed";
	EXPECT_EQ(efi_test::tree_string(kernel(), "/chosen", "bootargs"), "root=/dev/vda");
	EXPECT_EQ(efi_test::tree_string(kernel(), "/chosen", "stdout-path"), "/pl011@9000000");
	for (const std::string &name : chosen_properties)
		EXPECT_TRUE(tree_property(kernel(), "/chosen", name.c_str())) << name;
}

TEST_F(KernelTree, EmptyCommandLineKeepsTheSourcesBootargs)
{
	const std::vector<uint8_t> source = board_tree();
	ASSERT_TRUE(build_kernel_fdt(tree.data(), source.data(), 0, ""));
	EXPECT_EQ(efi_test::tree_string(kernel(), "/chosen", "bootargs"), "from the firmware");

	ASSERT_TRUE(build_kernel_fdt(tree.data(), nullptr, 0, ""));
	EXPECT_FALSE(tree_property(kernel(), "/chosen", "bootargs"));
}

TEST_F(KernelTree, SourcesThatCannotBeUsed)
{
	struct Case {
		const char *what;
		std::vector<uint8_t> source;
		uint32_t size; // 0: the source's own
		std::string printed;
	};
	std::vector<uint8_t> bad_magic = board_tree();
	bad_magic[0] ^= 0xff;
	const Case cases[] = {
		{"a bad header", bad_magic, 0, "EFI stub: ERROR: Device Tree header not valid!\r\n"},
		{"fewer bytes than the header says", board_tree(), 0x40,
		 "EFI stub: ERROR: Truncated device tree! foo!\r\n"},
		{"larger than the new tree", board_tree(0x201000, 0x200000), 0, ""},
	};
	for (const Case &c : cases) {
		fw.clear_console();
		EXPECT_FALSE(build_kernel_fdt(tree.data(), c.source.data(),
					      c.size ? c.size : c.source.size(), "root=/dev/vda"))
			<< c.what;
		EXPECT_EQ(console(), c.printed) << c.what;
	}
}

TEST_F(KernelTree, FirmwareTree)
{
	uint32_t size = 7;
	EXPECT_EQ(find_firmware_fdt(&size), nullptr);
	EXPECT_EQ(size, 7u);
	EXPECT_EQ(console(), "") << "no table: silently none";

	std::vector<uint8_t> source = board_tree();
	fw.add_config_table(EFI_DTB_TABLE_GUID, source.data());
	EXPECT_EQ(find_firmware_fdt(&size), source.data());
	EXPECT_EQ(size, source.size());

	// A bad header, and headers that pass libfdt's own check over a structure block whose
	// first property claims to run past the tree, or over a reservation list that never ends.
	std::vector<uint8_t> overrun = with_overrun(source);
	std::vector<uint8_t> unended = with_reservation_list_unended(source);
	source[0] ^= 0xff;
	for (const std::vector<uint8_t> *tree : {&source, &overrun, &unended}) {
		fw.clear_console();
		fw.boot_services()->InstallConfigurationTable(&EFI_DTB_TABLE_GUID,
							      const_cast<uint8_t *>(tree->data()));
		size = 7;
		EXPECT_EQ(find_firmware_fdt(&size), nullptr);
		EXPECT_EQ(size, 7u);
		EXPECT_EQ(console(), "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, "
				     "ignoring ...\r\n");
	}
}

// ---- The whole step: source, messages, what the kernel gets --------------------------------

// The step with what it printed and the tree the kernel got.
class TreeStep : public efi_test::TreeAndExitTest {
protected:
	const void *kernel_tree() const { return fw.kernel_entry()->tree.data(); }
	// The console's error lines, without their line ends.
	std::vector<std::string> error_lines() const
	{
		std::vector<std::string> errors;
		std::istringstream in(console());
		for (std::string line; std::getline(in, line);)
			if (line.find("ERROR") != std::string::npos)
				errors.push_back(line.substr(0, line.size() - 1));
		return errors;
	}
	// The console's lines without the prefix, those of this step only.
	std::vector<std::string> step_lines() const
	{
		static const std::vector<std::string> ours = {
			"ERROR: Ignoring DTB from command line.",
			"ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...",
			"Using DTB from command line",
			"Using DTB from configuration table",
			"Generating empty DTB",
			"Exiting boot services...",
		};
		std::vector<std::string> lines;
		std::istringstream in(console());
		for (std::string line; std::getline(in, line);) {
			if (!line.empty() && line.back() == '\r')
				line.pop_back();
			const std::string prefix = "EFI stub: ";
			if (line.rfind(prefix, 0) == 0)
				line.erase(0, prefix.size());
			if (std::find(ours.begin(), ours.end(), line) != ours.end())
				lines.push_back(line);
		}
		return lines;
	}
};

enum class SecureBoot { disabled, enabled, undetermined };
enum class FirmwareTree { none, valid, bad_header };

void PrintTo(SecureBoot mode, std::ostream *out)
{
	*out << (mode == SecureBoot::disabled ? "secure boot disabled"
		 : mode == SecureBoot::enabled ? "secure boot enabled"
					       : "secure boot undetermined");
}

void PrintTo(FirmwareTree tree, std::ostream *out)
{
	*out << (tree == FirmwareTree::none ? "no firmware tree"
		 : tree == FirmwareTree::valid ? "firmware tree"
					       : "firmware tree with a bad header");
}

class TreeSources
    : public TreeStep,
      public ::testing::WithParamInterface<std::tuple<SecureBoot, bool, FirmwareTree>> {};

TEST_P(TreeSources, Matrix)
{
	const auto [secure_boot, dtb_option, firmware] = GetParam();
	switch (secure_boot) {
	case SecureBoot::disabled:
		break; // no "SecureBoot" variable
	case SecureBoot::enabled:
		fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
		fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {0});
		break;
	case SecureBoot::undetermined: // a variable of two bytes cannot be read as one
		fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS,
				{1, 0});
		break;
	}
	std::vector<uint8_t> source = board_tree();
	if (firmware == FirmwareTree::bad_header)
		source[3] ^= 0xff;
	if (firmware != FirmwareTree::none)
		fw.add_config_table(EFI_DTB_TABLE_GUID, source.data());
	const std::vector<uint8_t> source_before = source;
	// The file the option names, on the image's own volume.
	const char *cmdline = dtb_option ? "dtb=board.dtb root=/dev/vda" : "root=/dev/vda";
	const fakefw::FileSystem &volume = efi_test::image_volume(fw, {{u"board.dtb", file_tree()}});
	fw.set_load_options(dtb_option ? u"dtb=board.dtb root=/dev/vda" : u"root=/dev/vda");

	ASSERT_EQ(step(cmdline), std::nullopt);

	const bool from_file = dtb_option && secure_boot == SecureBoot::disabled;
	std::vector<std::string> expected;
	if (dtb_option && secure_boot != SecureBoot::disabled)
		expected.push_back("ERROR: Ignoring DTB from command line.");
	if (from_file)
		expected.push_back("Using DTB from command line");
	else if (firmware == FirmwareTree::bad_header)
		expected.push_back("ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...");
	if (!from_file)
		expected.push_back(firmware == FirmwareTree::valid ? "Using DTB from configuration table"
								    : "Generating empty DTB");
	expected.push_back("Exiting boot services...");
	EXPECT_EQ(step_lines(), expected);
	EXPECT_EQ(volume.opened.empty(), !from_file) << "the file is opened only to be used";

	const bool copied = firmware == FirmwareTree::valid && !from_file;
	const std::vector<std::string> nodes =
		from_file ? std::vector<std::string>{"/", "/chosen", "/from-file"}
		: copied  ? std::vector<std::string>{"/", "/chosen", "/memory@40000000"}
			  : std::vector<std::string>{"/", "/chosen"};
	EXPECT_EQ(efi_test::tree_nodes(kernel_tree()), nodes);
	EXPECT_EQ(efi_test::tree_property(kernel_tree(), "/chosen", "file-console").has_value(),
		  from_file);
	EXPECT_EQ(fdt_num_mem_rsv(kernel_tree()), 0);
	EXPECT_EQ(efi_test::tree_property(kernel_tree(), "/chosen", "stdout-path").has_value(),
		  copied);
	EXPECT_EQ(efi_test::tree_string(kernel_tree(), "/chosen", "bootargs"),
		  dtb_option ? "dtb=board.dtb root=/dev/vda" : "root=/dev/vda");
	EXPECT_EQ(source, source_before) << "the firmware's tree is only read";
}

INSTANTIATE_TEST_SUITE_P(
	All, TreeSources,
	::testing::Combine(::testing::Values(SecureBoot::disabled, SecureBoot::enabled,
					     SecureBoot::undetermined),
			   ::testing::Bool(),
			   ::testing::Values(FirmwareTree::none, FirmwareTree::valid,
					     FirmwareTree::bad_header)));

// ---- Failures: what is printed, returned and given back ------------------------------------

struct FailureCase {
	const char *what;
	std::function<void(fakefw::FakeFirmware &, std::vector<uint8_t> &firmware_tree)> plan;
	EFI_STATUS status;
	std::vector<std::string> printed;
	bool map_installed; // the failed exit leaves the final map installed
};

void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.what; }

class TreeStepFailures : public TreeStep, public ::testing::WithParamInterface<FailureCase> {};

const char tail[] = "EFI stub: ERROR: Failed to update FDT and exit boot services";

// The pages of the kernel's new tree (2 MiB).
bool is_new_tree_pages(const fakefw::Arguments &a)
{
	return a.at<UINTN>(2) == NEW_FDT_SIZE / EFI_PAGE_SIZE;
}

TEST_P(TreeStepFailures, ReleasesWhatItTook)
{
	const FailureCase &c = GetParam();
	std::vector<uint8_t> firmware_tree = board_tree();
	c.plan(fw, firmware_tree);
	fw.add_config_table(EFI_DTB_TABLE_GUID, firmware_tree.data());
	const std::vector<uint8_t> firmware_tree_before = firmware_tree;
	const size_t pages_before = fw.page_allocations_in_use();
	fw.clear_console();

	EXPECT_EQ(step("root=/dev/vda"), c.status);

	EXPECT_EQ(error_lines(), c.printed);
	EXPECT_EQ(fw.page_allocations_in_use(), pages_before) << "the new tree is given back";
	EXPECT_EQ(fw.pool_blocks_in_use(), c.map_installed ? 2u : 1u)
		<< "the CPU-state table (and the map) only: the runtime buffer is freed";
	EXPECT_EQ(fw.config_table(KOVRA_EFI_MEMORY_MAP_TABLE_GUID) != nullptr, c.map_installed);
	EXPECT_EQ(fw.config_table(EFI_DTB_TABLE_GUID), firmware_tree.data());
	EXPECT_EQ(firmware_tree, firmware_tree_before);
}

// The first GetMemoryMap of the step is the runtime buffer's size probe, and its first pool the
// runtime buffer; the final map's probe and block come after the tree is built.
const FailureCase failure_cases[] = {
	{"the size probe answers otherwise",
	 [](fakefw::FakeFirmware &fw, std::vector<uint8_t> &) {
		 fw.tamper(Service::GetMemoryMap).next().returns(EFI_SUCCESS);
	 },
	 EFI_LOAD_ERROR,
	 {"EFI stub: ERROR: Unable to retrieve UEFI memory map.", tail},
	 false},
	{"no pool for the runtime buffer",
	 [](fakefw::FakeFirmware &fw, std::vector<uint8_t> &) {
		 fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES).next();
	 },
	 EFI_OUT_OF_RESOURCES,
	 {"EFI stub: ERROR: Unable to retrieve UEFI memory map.", tail},
	 false},
	{"no pages for the new tree",
	 [](fakefw::FakeFirmware &fw, std::vector<uint8_t> &) {
		 fw.fail(Service::AllocatePages, EFI_OUT_OF_RESOURCES).when(is_new_tree_pages);
	 },
	 EFI_LOAD_ERROR,
	 {"EFI stub: ERROR: Unable to allocate memory for new device tree.", tail},
	 false},
	{"a firmware tree larger than the new one",
	 [](fakefw::FakeFirmware &, std::vector<uint8_t> &tree) {
		 tree = board_tree(0x201000, 0x200000);
	 },
	 EFI_LOAD_ERROR,
	 {"EFI stub: ERROR: Unable to construct new device tree.", tail},
	 false},
	{"the exit fails: nothing is printed after it",
	 [](fakefw::FakeFirmware &fw, std::vector<uint8_t> &) {
		 fw.fail(Service::ExitBootServices, EFI_UNSUPPORTED);
	 },
	 EFI_LOAD_ERROR,
	 {},
	 true},
	{"the final map cannot be read",
	 [](fakefw::FakeFirmware &fw, std::vector<uint8_t> &) {
		 // A firmware that reports descriptors shorter than their known fields.
		 fw.tamper(Service::GetMemoryMap).out([](const fakefw::Arguments &a) {
			 a.set<UINTN>(3, 32);
		 });
	 },
	 EFI_LOAD_ERROR,
	 {"EFI stub: ERROR: Exit boot services failed.", tail},
	 false},
	{"the exit callback fails",
	 [](fakefw::FakeFirmware &fw, std::vector<uint8_t> &) {
		 // The callback fills in the tree's memory-map properties at the lengths they were
		 // built with. A firmware that writes over the new tree after it was built (while
		 // it installs the final map's table, just before the map is read) takes one of
		 // them away, and the callback cannot complete the tree.
		 auto tree = std::make_shared<EFI_PHYSICAL_ADDRESS>(0);
		 fw.tamper(Service::AllocatePages)
			 .when(is_new_tree_pages)
			 .out([tree](const fakefw::Arguments &a) {
				 *tree = *a.at<EFI_PHYSICAL_ADDRESS *>(3);
			 });
		 fw.tamper(Service::InstallConfigurationTable)
			 .guid(KOVRA_EFI_MEMORY_MAP_TABLE_GUID)
			 .when([](const fakefw::Arguments &a) { return a.at<void *>(1) != nullptr; })
			 .out([tree](const fakefw::Arguments &) {
				 void *fdt = reinterpret_cast<void *>(static_cast<uintptr_t>(*tree));
				 ASSERT_EQ(fdt_nop_property(fdt, fdt_path_offset(fdt, "/chosen"),
							    "kovra,uefi-mmap-desc-ver"),
					   0);
			 });
	 },
	 EFI_LOAD_ERROR,
	 {"EFI stub: ERROR: Exit boot services failed.", tail},
	 false},
};

INSTANTIATE_TEST_SUITE_P(Cases, TreeStepFailures, ::testing::ValuesIn(failure_cases));

// A "dtb=" file that cannot be loaded or used ends the step; its pages are given back.
struct DtbFileCase {
	const char *what;
	std::function<std::vector<uint8_t>()> file; // none: the named file is missing
	std::function<void(fakefw::FakeFirmware &)> plan;
	std::vector<std::string> printed;
};

void PrintTo(const DtbFileCase &c, std::ostream *out) { *out << c.what; }

class DtbFileFailures : public TreeStep, public ::testing::WithParamInterface<DtbFileCase> {};

TEST_P(DtbFileFailures, EndTheStepAndGiveThePagesBack)
{
	const DtbFileCase &c = GetParam();
	std::map<std::u16string, std::vector<uint8_t>> files;
	if (c.file)
		files[u"x.dtb"] = c.file();
	efi_test::image_volume(fw, files);
	fw.set_load_options(u"dtb=x.dtb");
	if (c.plan)
		c.plan(fw);
	const size_t pages_before = fw.page_allocations_in_use();

	EXPECT_EQ(step("dtb=x.dtb"), EFI_LOAD_ERROR);
	EXPECT_EQ(error_lines(), c.printed);
	EXPECT_EQ(fw.page_allocations_in_use(), pages_before) << "the file's pages too";
	EXPECT_TRUE(fw.models<fakefw::File>().empty());
}

const std::string construct = "EFI stub: ERROR: Unable to construct new device tree.";

const DtbFileCase dtb_file_cases[] = {
	{"the named file is missing", {}, {},
	 {"EFI stub: ERROR: Failed to open file: x.dtb",
	  "EFI stub: ERROR: Failed to load device tree!", tail}},
	{"fewer bytes than the header says",
	 [] {
		 std::vector<uint8_t> tree = file_tree();
		 tree.resize(0x40);
		 return tree;
	 },
	 {}, {"EFI stub: ERROR: Truncated device tree! foo!", construct, tail}},
	{"a property that runs past the tree", [] { return with_overrun(file_tree()); }, {},
	 {"EFI stub: ERROR: Device Tree header not valid!", construct, tail}},
	// libfdt's copy would take its error count of the entries for a size.
	{"a reservation list that never ends",
	 [] { return with_reservation_list_unended(file_tree()); }, {},
	 {"EFI stub: ERROR: Device Tree header not valid!", construct, tail}},
	{"the name is a directory's", {},
	 [](fakefw::FakeFirmware &fw) {
		 fw.models<fakefw::FileSystem>().front()->files[u"x.dtb\\t.dtb"] = file_tree();
	 },
	 {"EFI stub: ERROR: File is a directory: x.dtb",
	  "EFI stub: ERROR: Failed to load device tree!", tail}},
	{"the exit fails", file_tree,
	 [](fakefw::FakeFirmware &fw) { fw.fail(Service::ExitBootServices, EFI_UNSUPPORTED); },
	 {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DtbFileFailures, ::testing::ValuesIn(dtb_file_cases));

TEST_F(TreeStep, FailureWithoutVirtualMapFreesNoBuffer)
{
	opt_novamap = 1;
	fw.fail(Service::AllocatePages, EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(step(""), EFI_LOAD_ERROR);
	EXPECT_EQ(fw.call_count(Service::FreePool), 0u);
	EXPECT_EQ(fw.pool_blocks_in_use(), 1u) << "the CPU-state table only";
}

} // namespace
