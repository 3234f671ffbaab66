// Leaving boot services: runtime virtual addresses, the exit callback, the exit with its one
// retry, and the hand-off with SetVirtualAddressMap and its fallback.
#include "exit.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "device-tree.h"
#include "stub-fixture.h"
#include "tree-helpers.h"

using namespace efi_stub;
using fakefw::Service;

namespace {

// The attribute bit that marks a descriptor as runtime; only descriptors carrying it get a virtual
// address or are copied to the runtime buffer.
constexpr uint64_t RUNTIME = EFI_MEMORY_RUNTIME;
// All ones in VirtualStart is what the hand-off tests expect on runtime descriptors when no
// virtual map was set.
constexpr uint64_t UNMAPPED = ~uint64_t(0);

// Descriptors at the firmware's stride, in host memory.
struct DescriptorArray {
	// Bytes from one descriptor to the next; the tests use 40 and 48, and at 48 each descriptor is
	// followed by padding past the structure's fields.
	UINTN stride;
	std::vector<uint8_t> bytes;

	// Appends one descriptor; virtual_start defaults to 0x5a5a so a test can see which descriptors
	// the code under test left alone.
	void add(uint32_t type, uint64_t start, uint64_t pages, uint64_t attribute,
		 uint64_t virtual_start = 0x5a5a)
	{
		const EFI_MEMORY_DESCRIPTOR d{type, start, virtual_start, pages, attribute};
		const size_t at = bytes.size();
		bytes.resize(at + stride, 0xee); // the padding past the known fields travels too
		std::memcpy(&bytes[at], &d, sizeof d);
	}
	// Reads descriptor i back by copying the known fields out at i times the stride, so the
	// padding is never read.
	EFI_MEMORY_DESCRIPTOR operator[](size_t i) const { return read(bytes.data(), i); }
	EFI_MEMORY_DESCRIPTOR read(const uint8_t *base, size_t i) const
	{
		EFI_MEMORY_DESCRIPTOR d;
		std::memcpy(&d, base + i * stride, sizeof d);
		return d;
	}
	// The map's length in bytes, the form assign_runtime_virtual_addresses and boot_memory_map
	// take, not a descriptor count.
	uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
};

// Runtime regions in map order, with a region that is not runtime among them.
DescriptorArray example(UINTN stride)
{
	// Index 0 is not runtime; indexes 1 to 5 are, and expected_virtual lists their virtual starts
	// in this order.
	DescriptorArray map{stride, {}};
	map.add(EfiConventionalMemory, 0x40000000, 0x100, 0);
	map.add(EfiRuntimeServicesCode, 0x40103000, 3, RUNTIME);  // 12 KiB into a granule
	map.add(EfiRuntimeServicesData, 0x40200000, 512, RUNTIME); // a whole 2 MiB section
	map.add(EfiRuntimeServicesData, 0x41010000, 16, RUNTIME);  // 64 KiB aligned
	map.add(EfiRuntimeServicesCode, 0x40600000, 1, RUNTIME);   // 2 MiB aligned, 4 KiB long
	map.add(EfiRuntimeServicesData, 0x100000000, 1, RUNTIME);  // above 4 GiB
	return map;
}
// From the 512 MiB base, 0x40103000 keeps its 0x3000 offset in its 64 KiB granule: 0x20003000,
// ending at 0x20006000. The whole 2 MiB region lands on the next 2 MiB boundary, 0x20200000, not
// 0x20010000, and ends at 0x20400000. The rest each take the next 64 KiB boundary past the
// previous end: 0x20400000, then 0x20410000 for the 2 MiB-aligned single page, then 0x20420000 for
// the region above 4 GiB.
constexpr uint64_t expected_virtual[] = {0x20003000, 0x20200000, 0x20400000, 0x20410000,
					 0x20420000};

using RuntimeAddresses = efi_test::StubTest;

TEST_F(RuntimeAddresses, FromFiveHundredTwelveMiB)
{
	// With a stride of 40 there is no padding; with 48 each descriptor carries eight bytes of
	// 0xee, which the memcmp below checks are copied too.
	for (UINTN stride : {40u, 48u}) {
		DescriptorArray map = example(stride);
		// Exactly five strides of room, so a true return and a count of 5 mean every runtime
		// descriptor fit.
		std::vector<uint8_t> runtime(5 * stride);
		// Starts at -1 so a call that never writes count fails the check.
		int32_t count = -1;
		EXPECT_TRUE(assign_runtime_virtual_addresses(map.bytes.data(), map.size(), stride,
							     runtime.data(), runtime.size(), &count));
		ASSERT_EQ(count, 5) << stride;
		EXPECT_EQ(map[0].VirtualStart, 0x5a5au) << "not runtime: untouched";
		for (size_t i = 0; i < 5; ++i) {
			EXPECT_EQ(map[i + 1].VirtualStart, expected_virtual[i]) << stride << " " << i;
			EXPECT_EQ(0, std::memcmp(&runtime[i * stride], &map.bytes[(i + 1) * stride],
						 stride))
				<< "the whole descriptor is copied, with its virtual address";
		}
	}
}

// A second call on the already assigned map gives the same addresses, so the next virtual address
// is not carried over between calls.
TEST_F(RuntimeAddresses, EveryCallStartsAtTheBase)
{
	DescriptorArray map = example(48);
	std::vector<uint8_t> runtime(5 * 48);
	int32_t count = 0;
	for (int run = 0; run < 2; ++run) {
		assign_runtime_virtual_addresses(map.bytes.data(), map.size(), 48, runtime.data(),
						 runtime.size(), &count);
		EXPECT_EQ(map[1].VirtualStart, 0x20003000u);
		EXPECT_EQ(count, 5);
	}
}

TEST_F(RuntimeAddresses, NoVirtualMap)
{
	// With opt_novamap set, runtime descriptors get their physical address as virtual, the call
	// still reports success, and no descriptor is counted or copied.
	opt_novamap = 1;
	DescriptorArray map = example(40);
	std::vector<uint8_t> runtime(5 * 40, 0xcc);
	int32_t count = -1;
	EXPECT_TRUE(assign_runtime_virtual_addresses(map.bytes.data(), map.size(), 40,
						     runtime.data(), runtime.size(), &count));
	EXPECT_EQ(count, 0);
	EXPECT_EQ(map[0].VirtualStart, 0x5a5au);
	for (size_t i = 1; i <= 5; ++i)
		EXPECT_EQ(map[i].VirtualStart, map[i].PhysicalStart);
	EXPECT_EQ(runtime, std::vector<uint8_t>(5 * 40, 0xcc)) << "nothing copied";
}

// The buffer holds as many bytes as it was given: runtime descriptors that do not fit are not
// copied, and the caller learns that the copy is incomplete.
TEST_F(RuntimeAddresses, BufferNeverOverrun)
{
	// room is the byte size passed for the runtime buffer, complete the expected return, and count
	// the whole descriptors copied.
	struct Case {
		uint32_t room;
		bool complete;
		int32_t count;
	};
	const UINTN stride = 48;
	// Room for 3 * 48 - 1 bytes copies two: a descriptor that fits only in part is not started,
	// which the guard loop checks from byte 96 on.
	const Case cases[] = {{0, false, 0},
			      {2 * stride, false, 2},
			      {3 * stride - 1, false, 2},
			      {5 * stride, true, 5}};
	for (const Case &c : cases) {
		DescriptorArray map = example(stride);
		constexpr size_t guard = 64;
		// 64 guard bytes of 0xcc past the room show any write beyond it.
		std::vector<uint8_t> runtime(c.room + guard, 0xcc);
		int32_t count = -1;
		EXPECT_EQ(assign_runtime_virtual_addresses(map.bytes.data(), map.size(), stride,
							   runtime.data(), c.room, &count),
			  c.complete)
			<< c.room;
		EXPECT_EQ(count, c.count) << c.room;
		// Everything after the copied descriptors, the unused tail of the room included, must
		// still be 0xcc.
		for (size_t i = c.count * stride; i < runtime.size(); ++i)
			ASSERT_EQ(runtime[i], 0xcc) << "written past the copies at " << i;
		// Virtual addresses are assigned in the map even when the copy is cut short.
		EXPECT_EQ(map[5].VirtualStart, expected_virtual[4]) << "the map is still assigned";
	}
}

// ---- The exit callback -------------------------------------------------------------------------

// A boot_memory_map in host memory, 8-byte aligned.
struct HostMap {
	// The uint64_t storage gives the 8-byte alignment; its size covers 24 bytes ahead of the
	// descriptors, the descriptors and the spare, rounded up to whole words.
	explicit HostMap(const DescriptorArray &descriptors, uint32_t spare = 0)
	    : storage((24 + descriptors.size() + spare + 7) / 8)
	{
		map()->memory_map_size = descriptors.size();
		map()->descriptor_size = descriptors.stride;
		map()->descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
		map()->map_key = 7;
		// buffer_size counts the spare room, while memory_map_size counts only the descriptors
		// given.
		map()->buffer_size = descriptors.size() + spare;
		std::memcpy(map()->descriptors, descriptors.bytes.data(), descriptors.size());
	}
	boot_memory_map *map() { return reinterpret_cast<boot_memory_map *>(storage.data()); }
	std::vector<uint64_t> storage;
};

class ExitCallback : public efi_test::StubTest {
protected:
	// The runtime buffer has room for five descriptors at a stride of 48, the count and stride
	// that example(48) produces.
	ExitCallback() : tree(NEW_FDT_SIZE), runtime(5 * 48)
	{
		context.runtime = {runtime.data(), static_cast<uint32_t>(runtime.size()), 48, 1};
		context.new_fdt = tree.data();
	}
	// Builds the tree into its NEW_FDT_SIZE buffer; the callback later fills the /chosen mmap
	// properties in it.
	void build_tree() { ASSERT_TRUE(build_kernel_fdt(tree.data(), nullptr, 0, "")); }
	std::vector<uint8_t> chosen(const char *name)
	{
		// A missing property reads as empty, so comparing it with expected bytes fails instead of
		// aborting the test.
		return efi_test::tree_property(tree.data(), "/chosen", name).value_or(std::vector<uint8_t>{});
	}

	std::vector<uint8_t> tree;
	std::vector<uint8_t> runtime;
	exit_boot_context context{};
};

TEST_F(ExitCallback, WritesTheMapIntoTheTree)
{
	build_tree();
	const uint32_t packed = fdt_totalsize(tree.data());
	HostMap host(example(48), 96);
	boot_memory_map *map = host.map();
	// The callback records the map in the context, copies the runtime descriptors into
	// context.runtime, and writes the map's address and sizes into /chosen.
	ASSERT_EQ(exit_boot_callback(map, &context), EFI_SUCCESS);
	EXPECT_EQ(context.memory_map, map);
	EXPECT_EQ(context.runtime_descriptor_count, 5);
	EXPECT_TRUE(context.runtime_map_complete);
	const auto descriptors = reinterpret_cast<uintptr_t>(map->descriptors);
	EXPECT_EQ(chosen("kovra,uefi-mmap-start"), efi_test::be64_bytes(descriptors));
	// The size is that of all six descriptors, not only the runtime ones: 6 * 48 = 288 bytes. The
	// start is big-endian 64-bit, the other properties big-endian 32-bit.
	EXPECT_EQ(chosen("kovra,uefi-mmap-size"), efi_test::be32_bytes(6 * 48));
	EXPECT_EQ(chosen("kovra,uefi-mmap-desc-size"), efi_test::be32_bytes(48));
	EXPECT_EQ(chosen("kovra,uefi-mmap-desc-ver"), efi_test::be32_bytes(1));
	// An unchanged total size shows the properties were overwritten in place, not added or grown.
	EXPECT_EQ(fdt_totalsize(tree.data()), packed) << "written in place";
}

TEST_F(ExitCallback, StrideOtherThanTheBuffers)
{
	build_tree();
	DescriptorArray descriptors = example(40);
	// No spare room; this map's stride is 40 while the runtime buffer in context was set up for
	// 48.
	HostMap host(descriptors);
	ASSERT_EQ(exit_boot_callback(host.map(), &context), EFI_SUCCESS);
	EXPECT_FALSE(context.runtime_map_complete)
		<< "copies of 40 bytes cannot go to SetVirtualAddressMap as 48-byte descriptors";
}

TEST_F(ExitCallback, Failures)
{
	struct Case {
		const char *what;
		std::function<void(std::vector<uint8_t> &tree)> tree;
	};
	// Built, and opened again to its whole buffer so that properties can grow.
	auto built = [](std::vector<uint8_t> &t) {
		build_kernel_fdt(t.data(), nullptr, 0, "");
		fdt_open_into(t.data(), t.data(), t.size());
	};
	const Case cases[] = {
		{"no /chosen",
		 [](std::vector<uint8_t> &t) { fdt_create_empty_tree(t.data(), t.size()); }},
		{"a placeholder of another length",
		 [&](std::vector<uint8_t> &t) {
			 built(t);
			 // desc-ver is written as 8 bytes, where the callback writes 4.
			 fdt_setprop_u64(t.data(), fdt_path_offset(t.data(), "/chosen"),
					 "kovra,uefi-mmap-desc-ver", 1);
		 }},
		{"a placeholder missing",
		 [&](std::vector<uint8_t> &t) {
			 built(t);
			 fdt_delprop(t.data(), fdt_path_offset(t.data(), "/chosen"),
				     "kovra,uefi-mmap-size");
		 }},
	};
	for (const Case &c : cases) {
		std::vector<uint8_t> t(NEW_FDT_SIZE);
		c.tree(t);
		context.new_fdt = t.data();
		HostMap host(example(48), 48);
		// Each tree problem gives EFI_LOAD_ERROR, with the same valid map and buffer as in the
		// passing test.
		EXPECT_EQ(exit_boot_callback(host.map(), &context), EFI_LOAD_ERROR) << c.what;
	}
}

// ---- ExitBootServices and its retry ----------------------------------------------------------

// A callback that records each map it gets, fails on its fail_on-th run, and may plan a
// firmware fault when it first runs.
struct Recorder {
	fakefw::FakeFirmware *fw = nullptr;
	unsigned fail_on = 0;
	std::function<void(fakefw::FakeFirmware &)> on_first;
	std::vector<boot_memory_map *> maps;
	std::vector<uint32_t> keys;

	// Matches the callback type exit_boot_services_with_map takes; priv is the Recorder passed
	// along with it.
	static EFI_STATUS callback(boot_memory_map *map, void *priv)
	{
		auto *r = static_cast<Recorder *>(priv);
		r->maps.push_back(map);
		r->keys.push_back(map->map_key);
		// on_first runs after the first map is recorded and before the callback returns, so a
		// fault it plans hits the exit or the re-read that follows.
		if (r->maps.size() == 1 && r->on_first)
			r->on_first(*r->fw);
		// fail_on is 1-based; 0 never matches, since maps holds at least one entry here.
		return r->maps.size() == r->fail_on ? EFI_LOAD_ERROR : EFI_SUCCESS;
	}
};

struct RetryCase {
	const char *what;
	std::function<void(fakefw::FakeFirmware &, Recorder &)> plan;
	EFI_STATUS status;
	size_t callbacks;
	bool exited;
	bool map_kept; // installed and allocated
};

// Lets googletest print a case by its description when an assertion fails.
void PrintTo(const RetryCase &c, std::ostream *out) { *out << c.what; }

// Each case on a firmware of its own: an exit cannot be undone.
class ExitRetry : public efi_test::StubTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(ExitRetry, Matrix)
{
	const RetryCase &c = GetParam();
	Recorder recorder;
	recorder.fw = &fw;
	c.plan(fw, recorder);
	// Passes the image handle, the Recorder as private data and its callback; the fixture's fw is
	// fresh for each case.
	EXPECT_EQ(exit_boot_services_with_map(fw.image_handle(), &recorder, Recorder::callback),
		  c.status);
	EXPECT_EQ(recorder.maps.size(), c.callbacks);
	EXPECT_EQ(fw.boot_services_exited(), c.exited);
	// The map block is looked up as the configuration table under KOVRA_EFI_MEMORY_MAP_TABLE_GUID.
	auto *installed = static_cast<boot_memory_map *>(
		fw.config_table(KOVRA_EFI_MEMORY_MAP_TABLE_GUID));
	if (c.map_kept) {
		ASSERT_NE(installed, nullptr);
		// The installed table is the block the callback was first given.
		EXPECT_EQ(installed, recorder.maps.front());
		EXPECT_TRUE(fw.pool_block(installed).has_value());
	} else {
		EXPECT_EQ(installed, nullptr);
		// When the map is not kept, both the table and its pool block are gone, and no other pool
		// block is left either.
		EXPECT_EQ(fw.pool_blocks_in_use(), 0u) << "the map is freed";
	}
	if (recorder.maps.size() == 2) {
		EXPECT_EQ(recorder.maps[0], recorder.maps[1]) << "read again into the same block";
		EXPECT_NE(recorder.keys[0], recorder.keys[1]) << "with the new key";
	}
	if (c.exited) {
		const std::vector<EFI_MEMORY_DESCRIPTOR> now = fw.memory_map();
		// installed is non-null here, because every case that exits also keeps the map.
		EXPECT_EQ(installed->memory_map_size, now.size() * installed->descriptor_size)
			<< "the kernel gets the map that was current at the exit";
	}
}

// Across the cases, a failure before or in the first callback leaves no table and no pool block,
// unless the table cannot be removed. Any failure after the first callback has succeeded leaves
// the map installed.
const RetryCase retry_cases[] = {
	{"the first exit succeeds", [](fakefw::FakeFirmware &, Recorder &) {}, EFI_SUCCESS, 1, true,
	 true},
	{"a stale key, then success",
	 [](fakefw::FakeFirmware &fw, Recorder &) { fw.change_map_during_exit(1); }, EFI_SUCCESS, 2,
	 true, true},
	{"a stale key twice",
	 [](fakefw::FakeFirmware &fw, Recorder &) {
		 fw.change_map_during_exit(1);
		 // change_map_during_exit(1) makes the first exit see a stale key; the failure planned
		 // here makes the retry fail too, and no third try follows.
		 fw.fail(Service::ExitBootServices, EFI_INVALID_PARAMETER).next(2);
	 },
	 EFI_INVALID_PARAMETER, 2, false, true},
	{"the exit refused",
	 [](fakefw::FakeFirmware &fw, Recorder &) {
		 fw.fail(Service::ExitBootServices, EFI_UNSUPPORTED).next();
	 },
	 EFI_UNSUPPORTED, 1, false, true},
	{"the map cannot be read",
	 [](fakefw::FakeFirmware &fw, Recorder &) {
		 // No pool for the map's block (reclaimable memory, as it stays for the kernel).
		 fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES)
			 .when([](const fakefw::Arguments &a) {
				 // Only the pool allocation of type EfiACPIReclaimMemory fails, so the code gets
				 // no map and calls no callback.
				 return a.at<EFI_MEMORY_TYPE>(0) == EfiACPIReclaimMemory;
			 });
	 },
	 EFI_OUT_OF_RESOURCES, 0, false, false},
	{"the callback fails first", [](fakefw::FakeFirmware &, Recorder &r) { r.fail_on = 1; },
	 EFI_LOAD_ERROR, 1, false, false},
	{"the callback fails first, and the table cannot be removed",
	 [](fakefw::FakeFirmware &fw, Recorder &r) {
		 r.fail_on = 1;
		 // The table stays installed, and its block is then kept allocated along with it.
		 efi_test::refuse_table_removal(fw, KOVRA_EFI_MEMORY_MAP_TABLE_GUID);
	 },
	 EFI_LOAD_ERROR, 1, false, true},
	{"the map cannot be read again",
	 [](fakefw::FakeFirmware &fw, Recorder &r) {
		 fw.change_map_during_exit(1);
		 // It is planned from inside the first callback, so the GetMemoryMap that fails is the
		 // re-read after the stale key, not the first read.
		 r.on_first = [](fakefw::FakeFirmware &f) {
			 f.fail(Service::GetMemoryMap, EFI_DEVICE_ERROR).next();
		 };
	 },
	 EFI_DEVICE_ERROR, 1, false, true},
	{"the callback fails on the retry",
	 [](fakefw::FakeFirmware &fw, Recorder &r) {
		 fw.change_map_during_exit(1);
		 // The first callback succeeds; the second, on the re-read map, fails.
		 r.fail_on = 2;
	 },
	 EFI_LOAD_ERROR, 2, false, true},
	{"the second exit refused",
	 [](fakefw::FakeFirmware &fw, Recorder &) {
		 fw.change_map_during_exit(1);
		 fw.fail(Service::ExitBootServices, EFI_UNSUPPORTED).next(2);
	 },
	 EFI_UNSUPPORTED, 2, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExitRetry, ::testing::ValuesIn(retry_cases));

// "efi=disable_early_pci_dma": bridges stop mastering before the final map is read; without
// it no device is touched.
class ExitPci : public efi_test::StubTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ExitPci, BusMasteringStoppedFirstWhenAsked)
{
	opt_disable_pci_dma = GetParam();
	// A PCI-to-PCI bridge (class code 0x0604) with command 0x0107. With the option set, its bus
	// master bit (0x4) is cleared, leaving 0x0103; without it the register stays as it was.
	fakefw::PciIo &bridge = fw.add<fakefw::PciIo>(nullptr, UINTN(0), UINTN(0), UINTN(0),
						       UINT16(0x0604), UINT16(0x0107));
	Recorder recorder;
	recorder.fw = &fw;
	ASSERT_EQ(exit_boot_services_with_map(fw.image_handle(), &recorder, Recorder::callback),
		  EFI_SUCCESS);
	EXPECT_EQ(bridge.read16(PCI_COMMAND_OFFSET), GetParam() ? 0x0103 : 0x0107);
	if (GetParam()) {
		const auto &calls = fw.calls();
		auto first = [&](fakefw::CallName name) {
			return std::find_if(calls.begin(), calls.end(),
					    [&](const auto &c) { return c.call == name; });
		};
		// The first PCI write comes before the first GetMemoryMap, so the map that is handed on is
		// read after mastering stopped.
		EXPECT_LT(first(fakefw::PciIo::PciWrite), first(Service::GetMemoryMap));
	}
}

INSTANTIATE_TEST_SUITE_P(Option, ExitPci, ::testing::Bool());

// ---- The hand-off ----------------------------------------------------------------------------

// The tree and exit step with the final map the kernel gets.
class HandOff : public efi_test::TreeAndExitTest {
protected:
	using TreeAndExitTest::TreeAndExitTest;

	boot_memory_map *final_map() const
	{
		// The map that the exit installed as a configuration table is the one the kernel gets.
		return static_cast<boot_memory_map *>(fw.config_table(KOVRA_EFI_MEMORY_MAP_TABLE_GUID));
	}
	std::vector<EFI_MEMORY_DESCRIPTOR> final_descriptors() const
	{
		return efi_test::descriptors_of(final_map());
	}
	// The runtime descriptors of the final map all carry virtual (all ones: unmapped).
	void expect_runtime_virtual(uint64_t virtual_start) const
	{
		// Counts the runtime descriptors so that a map without any cannot pass the check
		// vacuously.
		size_t runtime = 0;
		for (const EFI_MEMORY_DESCRIPTOR &d : final_descriptors()) {
			if (!(d.Attribute & RUNTIME))
				continue;
			++runtime;
			// A virtual_start of 0 means identity: VirtualStart must equal PhysicalStart.
			EXPECT_EQ(d.VirtualStart, virtual_start == 0 ? d.PhysicalStart : virtual_start);
		}
		EXPECT_GT(runtime, 0u);
	}
	// Makes the size probe of the runtime buffer (the first GetMemoryMap) report other values.
	void tamper_probe(UINTN size, UINTN descriptor_size)
	{
		// Only the next GetMemoryMap is tampered with; output 0 is the reported map size and
		// output 3 the descriptor size, in GetMemoryMap's parameter order.
		fw.tamper(Service::GetMemoryMap).next().out([=](const fakefw::Arguments &a) {
			a.set<UINTN>(0, size);
			a.set<UINTN>(3, descriptor_size);
		});
	}
};

TEST_F(HandOff, RuntimeRegionsMappedAndKernelEntered)
{
	// step() runs the tree and exit step; no value means it went through to the kernel entry.
	ASSERT_EQ(step(), std::nullopt);
	const auto &entry = fw.kernel_entry();
	ASSERT_TRUE(entry);
	EXPECT_EQ(entry->kernel_address, image_addr);
	const void *tree = entry->tree.data();
	// The size given to the kernel is the tree's packed total size, not the size of its buffer.
	EXPECT_EQ(entry->tree_size, fdt_totalsize(tree)) << "the packed size";

	boot_memory_map *map = final_map();
	ASSERT_NE(map, nullptr);
	EXPECT_EQ(efi_test::tree_property(tree, "/chosen", "kovra,uefi-mmap-start"),
		  efi_test::be64_bytes(reinterpret_cast<uintptr_t>(map->descriptors)));
	EXPECT_EQ(efi_test::tree_property(tree, "/chosen", "kovra,uefi-mmap-size"),
		  efi_test::be32_bytes(map->memory_map_size));

	// Two runtime regions (code, data), mapped from 512 MiB in map order, each at its offset
	// in a 64 KiB granule; the firmware got exactly them.
	const auto &given = fw.virtual_map();
	ASSERT_TRUE(given);
	ASSERT_EQ(given->size(), 2u);
	uint64_t previous_end = RUNTIME_VIRTUAL_BASE;
	for (const EFI_MEMORY_DESCRIPTOR &d : *given) {
		// Each region's virtual start is the next 64 KiB boundary at or past the previous region's
		// end, plus the region's physical offset within its granule; the first starts from
		// RUNTIME_VIRTUAL_BASE.
		const uint64_t granule = (previous_end + RUNTIME_GRANULE - 1) & ~(RUNTIME_GRANULE - 1);
		EXPECT_EQ(d.VirtualStart, granule + d.PhysicalStart % RUNTIME_GRANULE);
		previous_end = d.VirtualStart + d.NumberOfPages * EFI_PAGE_SIZE;
	}
	// Every runtime descriptor in the final map carries the same physical-to-virtual pair the
	// firmware was given.
	for (const EFI_MEMORY_DESCRIPTOR &d : final_descriptors()) {
		if (d.Attribute & RUNTIME) {
			EXPECT_TRUE(std::any_of(given->begin(), given->end(), [&](const auto &g) {
				return g.PhysicalStart == d.PhysicalStart && g.VirtualStart == d.VirtualStart;
			}));
		}
	}
}

TEST_F(HandOff, VirtualMapRefusedMarksRuntimeRegionsUnmapped)
{
	// SetVirtualAddressMap fails every time; the boot still completes, and the final map marks the
	// runtime regions unmapped.
	fw.fail(Service::SetVirtualAddressMap, EFI_UNSUPPORTED);
	ASSERT_EQ(step(), std::nullopt) << "the boot goes on";
	expect_runtime_virtual(UNMAPPED);
	for (const EFI_MEMORY_DESCRIPTOR &d : final_descriptors()) {
		if (!(d.Attribute & RUNTIME)) {
			// Descriptors that are not runtime keep a virtual start of zero.
			EXPECT_EQ(d.VirtualStart, 0u);
		}
	}
}

TEST_F(HandOff, NoVirtualMap)
{
	opt_novamap = 1;
	ASSERT_EQ(step(), std::nullopt);
	EXPECT_EQ(fw.call_count(Service::SetVirtualAddressMap), 0u);
	expect_runtime_virtual(0);
	EXPECT_EQ(fw.pool_blocks_in_use(), 2u) << "the CPU-state table and the map: no runtime buffer";
}

// A runtime buffer that cannot hold the final map's runtime descriptors, or holds them at
// another stride: the virtual map is not set, as when the firmware refuses it, and nothing is
// written past the buffer.
class HandOffSmallBuffer : public HandOff {
protected:
	void boot_with_probe(UINTN size, UINTN descriptor_size)
	{
		tamper_probe(size, descriptor_size);
		// The runtime buffer: the pool of the size the probe reported.
		uint8_t *buffer = nullptr;
		// Catches the AllocatePool whose size argument equals the probed size, which is the
		// runtime buffer, and records the block handed out through its third argument.
		fw.tamper(Service::AllocatePool)
			.when([=](const fakefw::Arguments &a) { return a.at<UINTN>(1) == size; })
			.out([&](const fakefw::Arguments &a) {
				buffer = static_cast<uint8_t *>(*a.at<void **>(2));
			});
		ASSERT_EQ(step(), std::nullopt);
		EXPECT_EQ(fw.call_count(Service::SetVirtualAddressMap), 0u);
		expect_runtime_virtual(UNMAPPED);
		ASSERT_NE(buffer, nullptr);
		// The pool block is exactly the probed size, so the poison check below starts right at its
		// end.
		ASSERT_EQ(fw.pool_block(buffer)->size, size);
		// Bytes past the block hold the fake's poison value until something writes them.
		for (UINTN i = size; i < size + 64; ++i)
			ASSERT_EQ(buffer[i], fakefw::FakeFirmware::poison) << "written past the buffer";
	}
};

// Room for one 48-byte descriptor, while the default map has two runtime regions.
TEST_F(HandOffSmallBuffer, RoomForOneDescriptor) { boot_with_probe(48, 48); }
// Room enough, but the probe reports 40-byte descriptors while the final map uses 48.
TEST_F(HandOffSmallBuffer, AnotherStride) { boot_with_probe(0x800, 40); }

class HandOffNoRuntimeRegions : public HandOff {
protected:
	// A firmware with a single 64 MiB region, so the final map has no runtime descriptor.
	HandOffNoRuntimeRegions() : HandOff(fakefw::FakeFirmware::one_region(64u << 20)) {}
};

TEST_F(HandOffNoRuntimeRegions, VirtualMapOfNothing)
{
	ASSERT_EQ(step(), std::nullopt);
	ASSERT_TRUE(fw.virtual_map());
	// SetVirtualAddressMap is still called, with an empty list.
	EXPECT_TRUE(fw.virtual_map()->empty());
}

// The final map's stride is not the one the runtime buffer was sized with: SetVirtualAddressMap
// is not called, though there is no runtime descriptor to hand over.
TEST_F(HandOffNoRuntimeRegions, AnotherStrideMakesNoVirtualMapCall)
{
	tamper_probe(0x800, 40);
	ASSERT_EQ(step(), std::nullopt) << "the boot goes on";
	EXPECT_EQ(fw.call_count(Service::SetVirtualAddressMap), 0u);
	EXPECT_FALSE(fw.virtual_map());
	// The tampered probe did not change the firmware's own stride.
	EXPECT_EQ(fw.descriptor_size(), 48u) << "the final map's stride";
}

} // namespace
