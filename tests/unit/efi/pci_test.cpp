// The PCI bus-master stop: which devices lose their drivers, which bridges stop, and every way
// the firmware can fail it.
#include "pci.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "stub-fixture.h"

using namespace efi_stub;
using efi_test::fills_handle_buffer;
using efi_test::handle_size_probe;
using fakefw::Arguments;
using fakefw::PciIo;
using fakefw::Service;

namespace {

// Class code words as the stub reads them: network controller, VGA display and PCI-to-PCI bridge.
constexpr UINT16 NETWORK = 0x0200, VGA = 0x0300, BRIDGE = 0x0604;
// Bus Master Enable, bit 2 of the command register; the tests expect only this bit to change.
constexpr UINT16 BME = 0x0004;

// A configuration-space read or write of the word at offset.
std::function<bool(const Arguments &)> word_at(UINT32 offset)
{
	// Argument 1 of a PciRead or PciWrite is the configuration-space offset, so this matches only
	// accesses to that word.
	return [offset](const Arguments &a) { return a.at<UINT32>(1) == offset; };
}

// A boot service asked about handle (its first argument).
std::function<bool(const Arguments &)> about(EFI_HANDLE handle)
{
	// Matches a boot service call whose argument 0 is the given handle.
	return [handle](const Arguments &a) { return a.at<EFI_HANDLE>(0) == handle; };
}

class Pci : public efi_test::StubTest {
protected:
	// Registers a PCI I/O model on the given bus with the given class code and command word; its
	// other location values are zero.
	PciIo &add(UINTN bus, UINT16 class_code, UINT16 command)
	{
		return fw.add<PciIo>(nullptr, bus, UINTN(0), UINTN(0), class_code, command);
	}
	// Collects the models' handles in the order given, to compare with the firmware's list of
	// disconnected handles.
	std::vector<EFI_HANDLE> handles(std::initializer_list<PciIo *> models)
	{
		std::vector<EFI_HANDLE> out;
		for (PciIo *m : models)
			out.push_back(m->handle);
		return out;
	}
};

// Only devices on buses other than 0 are disconnected, and never VGA. Bridges on any bus have Bus
// Master Enable cleared, but only when it was set.
TEST_F(Pci, DriversLetGoBehindBridgesAndEveryBridgeStops)
{
	PciIo &net1 = add(1, NETWORK, 0x0006);
	PciIo &vga1 = add(1, VGA, 0x0007);
	PciIo &net0 = add(0, NETWORK, 0x0006);
	PciIo &bridge0 = add(0, BRIDGE, 0x0107);
	PciIo &idle_bridge1 = add(1, BRIDGE, 0x0003);
	PciIo &bridge2 = add(2, BRIDGE, 0x0547);

	disable_pci_bus_mastering();

	// net1, idle_bridge1 and bridge2 are listed in the order they were added; vga1, net0 and
	// bridge0 stay connected.
	EXPECT_EQ(fw.disconnected(), handles({&net1, &idle_bridge1, &bridge2}));
	// Bus Master Enable cleared on the bridges that had it, the other bits written back as
	// they were; nothing written anywhere else.
	EXPECT_EQ(bridge0.read16(PCI_COMMAND_OFFSET), 0x0103);
	// 0x0547 with bit 2 cleared is 0x0543, just as 0x0107 became 0x0103 above.
	EXPECT_EQ(bridge2.read16(PCI_COMMAND_OFFSET), 0x0543);
	// 0x0003 has no Bus Master Enable bit, so this bridge is never written to.
	EXPECT_EQ(idle_bridge1.writes, 0u);
	for (PciIo *m : {&net1, &vga1, &net0})
		EXPECT_EQ(m->writes, 0u);
	EXPECT_EQ(net1.read16(PCI_COMMAND_OFFSET), 0x0006);

	// The first pass ends before the second begins.
	const auto &calls = fw.calls();
	auto last_disconnect = std::find_if(calls.rbegin(), calls.rend(), [](const auto &c) {
		return c.call == Service::DisconnectController;
	});
	auto first_write = std::find_if(calls.begin(), calls.end(),
					[](const auto &c) { return c.call == PciIo::PciWrite; });
	ASSERT_NE(first_write, calls.end());
	// Both sides are 1-based positions in the call log. If the last disconnect is call 5 and the
	// first write is call 7, then 5 < 7 and the check passes.
	EXPECT_LT(calls.rend() - last_disconnect, first_write - calls.begin() + 1);

	// Every pool block the stub allocated has been freed.
	EXPECT_EQ(fw.pool_blocks_in_use(), 0u);
	EXPECT_EQ(console(), "");
}

TEST_F(Pci, NoPciHandlesIsSilent)
{
	disable_pci_bus_mastering();
	EXPECT_EQ(fw.call_count(Service::AllocatePool), 0u);
	EXPECT_EQ(console(), "");

	// A firmware whose probe answers success finds no handles either.
	add(1, BRIDGE, BME);
	// The size probe returns success with no handles, so the stub has nothing to allocate for and
	// disconnects nothing.
	fw.tamper(Service::LocateHandle).returns(EFI_SUCCESS);
	disable_pci_bus_mastering();
	EXPECT_EQ(fw.call_count(Service::AllocatePool), 0u);
	EXPECT_TRUE(fw.disconnected().empty());
	EXPECT_EQ(console(), "");
}

TEST_F(Pci, FailuresBeforeThePasses)
{
	struct Case {
		const char *what;
		std::function<void(fakefw::FakeFirmware &)> plan;
		const char *printed;
	};
	// Each case fails one step before either pass starts. Each expects its own error line, no
	// disconnects, no writes and no leaked pool.
	const Case cases[] = {
		{"probe fails",
		 [](fakefw::FakeFirmware &f) {
			 f.fail(Service::LocateHandle, EFI_DEVICE_ERROR)
				 .when(handle_size_probe)
				 .next();
		 },
		 "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n"},
		{"no pool",
		 [](fakefw::FakeFirmware &f) {
			 f.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES).next();
		 },
		 "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n"},
		{"second lookup fails",
		 [](fakefw::FakeFirmware &f) {
			 f.fail(Service::LocateHandle, EFI_DEVICE_ERROR)
				 .when(fills_handle_buffer)
				 .next();
		 },
		 "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n"},
	};
	// One bridge with only Bus Master Enable set serves every case. Any write to it would show in
	// its write count.
	PciIo &bridge = add(1, BRIDGE, BME);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Clearing the console lets each case's printed text be checked without the earlier cases'
		// output.
		fw.clear_console();
		c.plan(fw);
		disable_pci_bus_mastering();
		EXPECT_EQ(console(), c.printed);
		EXPECT_TRUE(fw.disconnected().empty());
		EXPECT_EQ(bridge.writes, 0u);
		EXPECT_EQ(fw.pool_blocks_in_use(), 0u);
	}
}

// Each failure on the first of two bridges behind bus 0, named by the device and the call;
// a call the two passes both make is told apart by the pass (its first or second time).
TEST(PciHandleFailures, SkipOnlyThatHandle)
{
	struct Case {
		const char *what;
		std::function<void(fakefw::FakeFirmware &, PciIo &first)> plan;
		// Expected outcome for the first bridge only; the second bridge must always be
		// disconnected and stopped.
		bool disconnected, stopped; // of the first bridge
		const char *printed;
	};
	// Limits the fault to HandleProtocol calls that ask for PCI I/O on d's handle, and to the call
	// made in the given pass.
	auto pci_io_of = [](PciIo &d, unsigned pass, fakefw::Fault &fault) {
		fault.guid(EFI_PCI_IO_PROTOCOL_GUID).when(about(d.handle)).nth(pass);
	};
	// Writes a null interface pointer to argument 2 so the stub gets success with nothing usable.
	auto null_interface = [](const Arguments &a) { a.set<void *>(2, nullptr); };
	const Case cases[] = {
		{"no PCI I/O on the handle in the first pass",
		 [&](fakefw::FakeFirmware &f, PciIo &d) {
			 pci_io_of(d, 1, f.fail(Service::HandleProtocol, EFI_UNSUPPORTED));
		 },
		 false, true, ""},
		{"no PCI I/O on the handle in the second pass",
		 [&](fakefw::FakeFirmware &f, PciIo &d) {
			 pci_io_of(d, 2, f.fail(Service::HandleProtocol, EFI_UNSUPPORTED));
		 },
		 true, false, ""},
		{"a null interface in the first pass",
		 [&](fakefw::FakeFirmware &f, PciIo &d) {
			 pci_io_of(d, 1, f.tamper(Service::HandleProtocol).out(null_interface));
		 },
		 false, true, ""},
		{"a null interface in the second pass",
		 [&](fakefw::FakeFirmware &f, PciIo &d) {
			 pci_io_of(d, 2, f.tamper(Service::HandleProtocol).out(null_interface));
		 },
		 true, false, ""},
		{"location unknown",
		 [](fakefw::FakeFirmware &f, PciIo &d) {
			 // Without a location the first pass skips the bridge, but the second pass still
			 // clears its bit.
			 f.fail(PciIo::GetLocation, EFI_DEVICE_ERROR).on(d);
		 },
		 false, true, ""},
		{"class unreadable in the first pass",
		 [](fakefw::FakeFirmware &f, PciIo &d) {
			 f.fail(PciIo::PciRead, EFI_DEVICE_ERROR)
				 .on(d)
				 .when(word_at(PCI_CLASS_CODE_OFFSET))
				 .nth(1);
		 },
		 false, true, ""},
		{"class unreadable in the second pass",
		 [](fakefw::FakeFirmware &f, PciIo &d) {
			 f.fail(PciIo::PciRead, EFI_DEVICE_ERROR)
				 .on(d)
				 .when(word_at(PCI_CLASS_CODE_OFFSET))
				 .nth(2);
		 },
		 true, false, ""},
		{"command unreadable",
		 [](fakefw::FakeFirmware &f, PciIo &d) {
			 f.fail(PciIo::PciRead, EFI_DEVICE_ERROR)
				 .on(d)
				 .when(word_at(PCI_COMMAND_OFFSET));
		 },
		 true, false, ""},
		{"command write fails",
		 [](fakefw::FakeFirmware &f, PciIo &d) {
			 f.fail(PciIo::PciWrite, EFI_DEVICE_ERROR).on(d);
		 },
		 true, false, "EFI stub: ERROR: Failed to disable PCI busmastering\r\n"},
		{"disconnect fails",
		 [](fakefw::FakeFirmware &f, PciIo &d) {
			 // A refused disconnect still leaves the bridge to be stopped.
			 f.fail(Service::DisconnectController, EFI_DEVICE_ERROR).when(about(d.handle));
		 },
		 false, true, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// A fresh firmware for each case, so nth(pass) counts only that case's calls.
		efi_test::CaseFirmware f; // the fault counts calls from here
		PciIo &first = f.add<PciIo>(nullptr, UINTN(1), UINTN(0), UINTN(0), BRIDGE, UINT16(7));
		PciIo &second = f.add<PciIo>(nullptr, UINTN(2), UINTN(0), UINTN(0), BRIDGE, UINT16(7));
		c.plan(f, first);
		disable_pci_bus_mastering();
		const auto &gone = f.disconnected();
		EXPECT_EQ(std::count(gone.begin(), gone.end(), first.handle), c.disconnected ? 1 : 0);
		// Command 7 becomes 0x0003 when Bus Master Enable is cleared and stays 0x0007 when the
		// bridge is skipped.
		EXPECT_EQ(first.read16(PCI_COMMAND_OFFSET), c.stopped ? 0x0003 : 0x0007);
		EXPECT_EQ(std::count(gone.begin(), gone.end(), second.handle), 1);
		EXPECT_EQ(second.read16(PCI_COMMAND_OFFSET), 0x0003);
		EXPECT_EQ(f.console_text(), c.printed);
		EXPECT_EQ(f.pool_blocks_in_use(), 0u);
	}
}

TEST_F(Pci, OnlyTheHandlesTheBufferHolds)
{
	add(1, NETWORK, 0x0006);
	add(1, NETWORK, 0x0006);
	// The second lookup claims more bytes than the buffer it filled.
	fw.tamper(Service::LocateHandle).when(fills_handle_buffer).out(
		[](const Arguments &a) { a.set<UINTN>(3, 0x1000); });
	disable_pci_bus_mastering();
	EXPECT_EQ(fw.disconnected().size(), 2u);
	// Two handles times two passes gives four HandleProtocol calls. The claimed 0x1000 bytes add
	// no extra handles.
	EXPECT_EQ(fw.call_count(Service::HandleProtocol), 4u);
}

} // namespace
