// The fault plan: faults by call, by nth call, by GUID, by arguments and by instance, out-values,
// tampered (successful but hostile) answers, for services and protocol functions alike; and the
// protocol pointer check.
#include "fakefw.h"

#include <gtest/gtest.h>

#include "fake-helpers.h"
#include "uefi/graphics-output.h"
#include "uefi/load-file2.h"

using namespace fakefw;
using fakefw_test::INITRD_MEDIA;

namespace {

// The out() hook writes argument 3, the buffer-size pointer, so the caller sees 0xfffffffc with
// the faulted status. The guid() filter means a LocateHandle for any other protocol runs the real
// code.
TEST(FakeFaults, GuidMatchedFaultSetsOutValues)
{
	FakeFirmware fw;
	// The graphics probe answers "too small" with an absurd size; other GUIDs are untouched.
	fw.fail(Service::LocateHandle, EFI_BUFFER_TOO_SMALL)
		.guid(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID)
		.out([](const Arguments &a) { a.set<UINTN>(3, 0xfffffffc); });
	EFI_BOOT_SERVICES *bs = fw.boot_services();
	UINTN size = 0;
	// Passing a zero size and a null buffer makes this a size probe, which asks only how much room
	// the handle list needs.
	EXPECT_EQ(bs->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size,
				   nullptr),
		  EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(size, 0xfffffffcu);
	size = 0;
	EXPECT_EQ(bs->LocateHandle(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &size,
				   nullptr),
		  EFI_BUFFER_TOO_SMALL);
	// One handle carries the loaded-image protocol, so the real size is one EFI_HANDLE.
	EXPECT_EQ(size, sizeof(EFI_HANDLE)) << "another GUID: the real answer";
	// Both calls are logged, the faulted one and the real one, each with the GUID it was made
	// with.
	ASSERT_EQ(fw.calls().size(), 2u);
	EXPECT_TRUE(fw.calls()[0].guid && *fw.calls()[0].guid == EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
}

TEST(FakeFaults, NthCountsOnlyCallsWithTheGuid)
{
	FakeFirmware fw;
	// nth(2) counts only the HandleProtocol calls that ask for LoadFile2, so only the second of
	// them fails.
	fw.fail(Service::HandleProtocol, EFI_DEVICE_ERROR).guid(EFI_LOAD_FILE2_PROTOCOL_GUID).nth(2);
	EFI_BOOT_SERVICES *bs = fw.boot_services();
	void *found = nullptr;
	// The image offers no LoadFile2, so the real answer is EFI_UNSUPPORTED, and only the second
	// lookup takes the planned EFI_DEVICE_ERROR.
	const EFI_STATUS expected[] = {EFI_UNSUPPORTED, EFI_DEVICE_ERROR, EFI_UNSUPPORTED};
	for (EFI_STATUS status : expected) {
		EXPECT_EQ(bs->HandleProtocol(fw.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &found),
			  EFI_SUCCESS)
			<< "calls with other GUIDs do not count";
		EXPECT_EQ(bs->HandleProtocol(fw.image_handle(), &EFI_LOAD_FILE2_PROTOCOL_GUID, &found),
			  status);
	}
}

TEST(FakeFaults, NextCountsFromThePlan)
{
	FakeFirmware fw;
	EFI_BOOT_SERVICES *bs = fw.boot_services();
	void *found = nullptr;
	const auto load_file2 = [&] {
		return bs->HandleProtocol(fw.image_handle(), &EFI_LOAD_FILE2_PROTOCOL_GUID, &found);
	};
	// This lookup comes before the plan, so next(2) must not count it. If it did, the call on the
	// line marked "the first since the plan" would be the one to fail.
	ASSERT_EQ(load_file2(), EFI_UNSUPPORTED);
	fw.fail(Service::HandleProtocol, EFI_DEVICE_ERROR).guid(EFI_LOAD_FILE2_PROTOCOL_GUID).next(2);
	EXPECT_EQ(bs->HandleProtocol(fw.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &found),
		  EFI_SUCCESS)
		<< "a call with another GUID does not count";
	EXPECT_EQ(load_file2(), EFI_UNSUPPORTED) << "the first since the plan";
	EXPECT_EQ(load_file2(), EFI_DEVICE_ERROR) << "the second since the plan";
	EXPECT_EQ(load_file2(), EFI_UNSUPPORTED);
}

TEST(FakeFaults, ArgumentTestSelectsWhatTheCallDoes)
{
	FakeFirmware fw;
	EFI_BOOT_SERVICES *bs = fw.boot_services();
	int table = 0;
	// Before the plan: a removal that the count of the plan must not see.
	const auto remove = [&](const EFI_GUID &guid) {
		// A null table pointer makes InstallConfigurationTable remove the entry for that GUID.
		return bs->InstallConfigurationTable(&guid, nullptr);
	};
	// No table is installed yet, so the removal answers EFI_NOT_FOUND and changes nothing.
	ASSERT_EQ(remove(EFI_LOAD_FILE2_PROTOCOL_GUID), EFI_NOT_FOUND);
	// The plan takes three filters at once: the GUID, the when() test on argument 1 (null means a
	// removal), and next(2) counting only the calls that pass both.
	fw.fail(Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES)
		.guid(EFI_LOAD_FILE2_PROTOCOL_GUID)
		.when([](const Arguments &a) { return a.at<void *>(1) == nullptr; })
		.next(2);
	EXPECT_EQ(bs->InstallConfigurationTable(&EFI_LOAD_FILE2_PROTOCOL_GUID, &table), EFI_SUCCESS)
		<< "an install does not pass the test";
	// This is the first call that matches both filters, so it runs for real and removes the table.
	// The next line installs the table again.
	EXPECT_EQ(remove(EFI_LOAD_FILE2_PROTOCOL_GUID), EFI_SUCCESS)
		<< "the first removal since the plan";
	EXPECT_EQ(bs->InstallConfigurationTable(&EFI_LOAD_FILE2_PROTOCOL_GUID, &table), EFI_SUCCESS);
	EXPECT_EQ(bs->InstallConfigurationTable(&EFI_LOADED_IMAGE_PROTOCOL_GUID, &table), EFI_SUCCESS);
	EXPECT_EQ(remove(EFI_LOADED_IMAGE_PROTOCOL_GUID), EFI_SUCCESS) << "another GUID";
	// The second matching removal fails, so the table installed two lines up stays in place, as
	// the following check confirms.
	EXPECT_EQ(remove(EFI_LOAD_FILE2_PROTOCOL_GUID), EFI_OUT_OF_RESOURCES) << "the second";
	EXPECT_EQ(fw.config_table(EFI_LOAD_FILE2_PROTOCOL_GUID), &table)
		<< "a failed call does nothing";
	// The plan has fired, so a third matching removal runs for real.
	EXPECT_EQ(remove(EFI_LOAD_FILE2_PROTOCOL_GUID), EFI_SUCCESS);
	EXPECT_EQ(fw.config_table(EFI_LOAD_FILE2_PROTOCOL_GUID), nullptr);
}

TEST(FakeFaults, TamperedAnswersSucceedWithHostileValues)
{
	// Each case is a tamper plan. The fields give the status, the map size and the descriptor
	// stride that the caller must then see.
	struct Case {
		const char *what;
		void (*plan)(FakeFirmware &);
		EFI_STATUS status;
		UINTN size; // 0: the real one
		UINTN stride;
	};
	const Case cases[] = {
		{"descriptor size 7", [](FakeFirmware &fw) {
			 // Argument 3 is the descriptor-size output, so the probe keeps its real status and
			 // map size but reports a stride of 7.
			 fw.tamper(Service::GetMemoryMap).out([](const Arguments &a) { a.set<UINTN>(3, 7); });
		 }, EFI_BUFFER_TOO_SMALL, 0, 7},
		{"an odd map size", [](FakeFirmware &fw) {
			 // Argument 0 is the map-size output. 101 is not a multiple of the 48-byte stride.
			 fw.tamper(Service::GetMemoryMap).out([](const Arguments &a) { a.set<UINTN>(0, 101); });
		 }, EFI_BUFFER_TOO_SMALL, 101, 48},
		{"a size that overflows with spare descriptors", [](FakeFirmware &fw) {
			 fw.tamper(Service::GetMemoryMap).out([](const Arguments &a) {
				 a.set<UINTN>(0, 0xffffffc0);
			 });
		 }, EFI_BUFFER_TOO_SMALL, 0xffffffc0, 48},
		{"success claimed for a probe", [](FakeFirmware &fw) {
			 // Only the first call has its status replaced. The outputs keep their real values, so
			 // a caller is told the probe succeeded while its null buffer was never filled.
			 fw.tamper(Service::GetMemoryMap).nth(1).returns(EFI_SUCCESS);
		 }, EFI_SUCCESS, 0, 48},
	};
	for (const Case &c : cases) {
		FakeFirmware fw;
		// The fake's descriptors are 48 bytes apart, so the real probe answer is the descriptor
		// count times 48.
		const UINTN real = fw.memory_map().size() * 48;
		c.plan(fw);
		UINTN size = 0, key = 0, stride = 0;
		UINT32 version = 0;
		EXPECT_EQ(fw.boot_services()->GetMemoryMap(&size, nullptr, &key, &stride, &version),
			  c.status)
			<< c.what;
		EXPECT_EQ(size, c.size ? c.size : real) << c.what;
		EXPECT_EQ(stride, c.stride) << c.what;
		// The log holds the status the caller received, not the one the real code produced.
		EXPECT_EQ(fw.calls().back().status, c.status) << c.what << ": logged as answered";
	}
}

TEST(FakeFaults, ProtocolFunctionsGoThroughTheSameDispatch)
{
	FakeFirmware fw;
	// The offered file is the three bytes 1, 2, 3. Its protocol lives inside the returned model.
	LoadFile2 &initrd = LoadFile2::offer(fw, INITRD_MEDIA, {1, 2, 3});
	// The fault is keyed by the protocol function itself. nth(2) therefore counts LoadFile calls
	// made through any instance.
	fw.fail(LoadFile2::LoadFile, EFI_DEVICE_ERROR).nth(2);
	EFI_LOAD_FILE2_PROTOCOL *lf = &initrd.protocol;
	// A lone end-of-entire-path node with its length, 4, stored little-endian in the last two
	// bytes.
	const uint8_t end[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
	auto *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(end));
	UINTN size = 0;
	// A zero size and a null buffer form the probe. It is the first call and passes, reporting the
	// file's length.
	EXPECT_EQ(lf->LoadFile(lf, path, 0, &size, nullptr), EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(size, 3u);
	uint8_t buffer[3] = {};
	EXPECT_EQ(lf->LoadFile(lf, path, 0, &size, buffer), EFI_DEVICE_ERROR);
	EXPECT_EQ(buffer[0], 0) << "the failed call did nothing";
	EXPECT_EQ(lf->LoadFile(lf, path, 0, &size, buffer), EFI_SUCCESS);
	EXPECT_EQ(buffer[2], 3);
	// The failed call counts too, so three calls are recorded.
	EXPECT_EQ(fw.call_count(LoadFile2::LoadFile), 3u);

	// A protocol pointer that is not a live instance is refused and reported.
	EFI_LOAD_FILE2_PROTOCOL copy = *lf;
	// The copy has the same function pointers but a different address, so the fake finds no live
	// instance behind it. It refuses the call and records a misuse naming the function.
	EXPECT_EQ(copy.LoadFile(&copy, path, 0, &size, buffer), EFI_UNSUPPORTED);
	ASSERT_EQ(fw.misuse().size(), 1u);
	EXPECT_NE(fw.misuse()[0].find("LoadFile2.LoadFile"), std::string::npos);

	// Refused after the exit, like every protocol call.
	ASSERT_EQ(fw.boot_services()->ExitBootServices(fw.image_handle(), fw.map_key()), EFI_SUCCESS);
	// The instance is still live, but after a successful exit the call is refused and a second
	// misuse is recorded.
	EXPECT_EQ(lf->LoadFile(lf, path, 0, &size, buffer), EFI_UNSUPPORTED);
	EXPECT_EQ(fw.misuse().size(), 2u);
}

// when() picks calls by their arguments: here the pool type, whatever else comes between.
TEST(FakeFaults, WhenPicksCallsByTheirArguments)
{
	FakeFirmware fw;
	// With no nth() or next(), the plan fires on every AllocatePool whose pool type (argument 0)
	// is EfiACPIReclaimMemory, as the two failures below show.
	fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES).when([](const Arguments &a) {
		return a.at<EFI_MEMORY_TYPE>(0) == EfiACPIReclaimMemory;
	});
	EFI_BOOT_SERVICES *bs = fw.boot_services();
	void *block = nullptr;
	ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 16, &block), EFI_SUCCESS);
	EXPECT_EQ(bs->AllocatePool(EfiACPIReclaimMemory, 16, &block), EFI_OUT_OF_RESOURCES);
	void *other = nullptr;
	ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 16, &other), EFI_SUCCESS);
	EXPECT_EQ(bs->AllocatePool(EfiACPIReclaimMemory, 16, &block), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(bs->FreePool(other), EFI_SUCCESS);

	// next() counts only the calls that pass; nth() cannot count the calls before the plan,
	// whose arguments are gone.
	fw.fail(Service::AllocatePool, EFI_DEVICE_ERROR)
		.when([](const Arguments &a) { return a.at<UINTN>(1) == 32; })
		.next(2);
	// This is the first 32-byte request since the plan, so it runs. The 16-byte one after it fails
	// the test and is not counted.
	ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 32, &other), EFI_SUCCESS);
	ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 16, &block), EFI_SUCCESS);
	EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 32, &block), EFI_DEVICE_ERROR);
	// Joining nth() and when() throws, because nth() would have to test calls made before the
	// plan.
	EXPECT_THROW(fw.fail(Service::AllocatePool, EFI_DEVICE_ERROR).nth(2).when(
			     [](const Arguments &) { return true; }),
		     std::logic_error);
}

// on() picks protocol calls by the instance they are made through: a model, or any model of a
// type that passes a test; nth() then counts that instance's calls, those before the plan too.
TEST(FakeFaults, OnPicksCallsByTheirInstance)
{
	FakeFirmware fw;
	// The first model is the one whose bus is 0, which the on<PciIo> test below singles out.
	PciIo &first = fw.add<PciIo>(nullptr, UINTN(0), UINTN(1), UINTN(0), UINT16(0x0200),
				     UINT16(0x0007));
	PciIo &second = fw.add<PciIo>(nullptr, UINTN(1), UINTN(2), UINTN(0), UINT16(0x0604),
				      UINT16(0x0007));
	UINT16 word = 0;
	// Reads one 16-bit word at the class-code offset through the given device's own protocol.
	auto read = [&](PciIo &device) {
		return device.protocol.Pci.Read(&device.protocol, EfiPciIoWidthUint16,
						PCI_CLASS_CODE_OFFSET, 1, &word);
	};
	// This read comes before the plan, but nth() counts it because it went through `second`. The
	// read two lines below is therefore the second one and fails.
	ASSERT_EQ(read(second), EFI_SUCCESS);
	fw.fail(PciIo::PciRead, EFI_DEVICE_ERROR).on(second).nth(2);
	EXPECT_EQ(read(first), EFI_SUCCESS) << "another instance does not count";
	EXPECT_EQ(read(second), EFI_DEVICE_ERROR) << "the second read through it";
	// The nth(2) plan has fired, so the third read through `second` succeeds.
	EXPECT_EQ(read(second), EFI_SUCCESS);

	// Instead of one instance, this plan matches any PciIo model that passes the test. The earlier
	// plan is spent and no longer affects `second`.
	fw.fail(PciIo::PciRead, EFI_UNSUPPORTED).on<PciIo>([](const PciIo &d) { return d.bus == 0; });
	EXPECT_EQ(read(first), EFI_UNSUPPORTED);
	EXPECT_EQ(read(second), EFI_SUCCESS);
}

TEST(FakeFaults, UnknownServiceNamesAreRejected)
{
	FakeFirmware fw;
	// Services can be named by string, and a name the fake does not know throws at once instead of
	// silently never matching.
	EXPECT_THROW(fw.fail("AllocatePoool", EFI_OUT_OF_RESOURCES), std::invalid_argument);
	// An empty Arguments has no index 0, so at() throws instead of reading past the end.
	EXPECT_THROW((Arguments().at<int>(0)), std::logic_error);
}

} // namespace
