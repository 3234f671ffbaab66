// The host side of the stub's way into the decompressor: the call is recorded and ends the
// boot with KernelEntered, where the image would decode the kernel.
#include "fakefw.h"

#include "kovra/efi-entry.h"

namespace fakefw {

void FakeFirmware::enter_kernel(KernelEntry entry)
{
	if (!exited_)
		note_misuse("the decompressor entered before ExitBootServices succeeded");
	if (kernel_entry_)
		note_misuse("the decompressor entered twice");
	kernel_entry_ = std::move(entry);
	throw KernelEntered{};
}

} // namespace fakefw

extern "C" void efi_enter_decompressor(uint32_t kernel_address, uint32_t device_tree_address,
				       uint32_t device_tree_size)
{
	const auto *tree = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(device_tree_address));
	fakefw::FakeFirmware::current().enter_kernel(
		{kernel_address, device_tree_address, device_tree_size,
		 std::vector<uint8_t>(tree, tree + device_tree_size)});
}
