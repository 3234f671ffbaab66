// The EFI stub's way to the firmware: everything goes through the system table that the entry
// point stored. Typed helpers look protocols up by their type, and pool_block owns a pool
// allocation until it is released or goes out of scope.
#ifndef KOVRA_EFI_FIRMWARE_H
#define KOVRA_EFI_FIRMWARE_H

#include "stub-data.h"
#include "uefi.h"

namespace efi_stub {

inline EFI_SYSTEM_TABLE *system_table() { return stub_system_table; }
inline EFI_BOOT_SERVICES *boot_services() { return stub_system_table->BootServices; }

// The protocol of type Protocol on handle, through HandleProtocol.
template <typename Protocol>
EFI_STATUS handle_protocol(EFI_HANDLE handle, Protocol *&interface)
{
	const EFI_GUID guid = Protocol::guid;
	void *found = nullptr;
	EFI_STATUS status = boot_services()->HandleProtocol(handle, &guid, &found);
	if (status == EFI_SUCCESS)
		interface = static_cast<Protocol *>(found);
	return status;
}

// The first instance of Protocol in the system, or none; LocateProtocol's status is not needed
// beyond that.
template <typename Protocol>
Protocol *locate_protocol()
{
	const EFI_GUID guid = Protocol::guid;
	void *found = nullptr;
	boot_services()->LocateProtocol(&guid, nullptr, &found);
	return static_cast<Protocol *>(found);
}

// One block of pool memory, freed when the owner goes out of scope unless it was released.
class pool_block {
public:
	pool_block() = default;
	pool_block(const pool_block &) = delete;
	pool_block &operator=(const pool_block &) = delete;
	~pool_block() { reset(); }

	EFI_STATUS allocate(UINTN size, EFI_MEMORY_TYPE type = EfiLoaderData)
	{
		reset();
		void *block = nullptr;
		EFI_STATUS status = boot_services()->AllocatePool(type, size, &block);
		if (status == EFI_SUCCESS)
			address_ = block;
		return status;
	}

	void *get() const { return address_; }
	template <typename T> T *as() const { return static_cast<T *>(address_); }

	// Hands the block to the caller, who frees it from now on.
	void *release()
	{
		void *block = address_;
		address_ = nullptr;
		return block;
	}

	void reset()
	{
		if (address_)
			boot_services()->FreePool(release());
	}

private:
	void *address_ = nullptr;
};

} // namespace efi_stub

#endif
