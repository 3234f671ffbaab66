// The EFI stub's way to the firmware: everything goes through the system table that the entry
// point stored. Typed helpers look protocols and configuration tables up by their type;
// address_of and pointer_at go between pointers and the stub's 32-bit addresses; pool_block and
// page_block own an allocation until it is released or goes out of scope.
#ifndef KOVRA_EFI_FIRMWARE_H
#define KOVRA_EFI_FIRMWARE_H

#include <string.h>

#include "stub-data.h"
#include "uefi.h"

namespace efi_stub {

inline EFI_SYSTEM_TABLE *system_table() { return stub_system_table; }
inline EFI_BOOT_SERVICES *boot_services() { return stub_system_table->BootServices; }
inline EFI_RUNTIME_SERVICES *runtime_services() { return stub_system_table->RuntimeServices; }

// ---- Protocols -------------------------------------------------------------------------------

// The protocol of type Protocol on handle, through HandleProtocol. A success without an
// interface is taken as the protocol's absence (EFI_UNSUPPORTED).
template <typename Protocol>
EFI_STATUS handle_protocol(EFI_HANDLE handle, Protocol *&interface)
{
	const EFI_GUID guid = Protocol::guid;
	void *found = nullptr;
	EFI_STATUS status = boot_services()->HandleProtocol(handle, &guid, &found);
	if (status == EFI_SUCCESS && !found)
		return EFI_UNSUPPORTED;
	if (status == EFI_SUCCESS)
		interface = static_cast<Protocol *>(found);
	return status;
}

// The first instance of Protocol in the system, through LocateProtocol. A success without an
// interface is taken as the protocol's absence (EFI_NOT_FOUND).
template <typename Protocol>
EFI_STATUS locate_protocol(Protocol *&interface)
{
	const EFI_GUID guid = Protocol::guid;
	void *found = nullptr;
	EFI_STATUS status = boot_services()->LocateProtocol(&guid, nullptr, &found);
	if (status == EFI_SUCCESS && !found)
		return EFI_NOT_FOUND;
	if (status == EFI_SUCCESS)
		interface = static_cast<Protocol *>(found);
	return status;
}

// The same where the status is not needed beyond that: the instance, or none.
template <typename Protocol>
Protocol *locate_protocol()
{
	Protocol *interface = nullptr;
	locate_protocol(interface);
	return interface;
}

// The device nearest the head of path that carries Protocol, through LocateDevicePath; path moves
// on to the rest behind that device. A success that names no device found none (EFI_NOT_FOUND).
template <typename Protocol>
EFI_STATUS locate_device_path(EFI_DEVICE_PATH_PROTOCOL *&path, EFI_HANDLE &device)
{
	const EFI_GUID guid = Protocol::guid;
	EFI_HANDLE found = nullptr;
	EFI_STATUS status = boot_services()->LocateDevicePath(&guid, &path, &found);
	if (status == EFI_SUCCESS && !found)
		return EFI_NOT_FOUND;
	if (status == EFI_SUCCESS)
		device = found;
	return status;
}

// The handles that carry the protocol guid, through LocateHandle by protocol: size holds the
// buffer's bytes and receives the bytes the handles take (all of them when the buffer is too
// small). The buffer starts out null handles, and no handle is null: a success that leaves the
// first one null (or has no room for one) handed nothing back and found none (EFI_NOT_FOUND).
inline EFI_STATUS locate_handles(const EFI_GUID &guid, UINTN &size, EFI_HANDLE *buffer)
{
	const UINTN room = size;
	if (buffer)
		memset(buffer, 0, room);
	EFI_STATUS status = boot_services()->LocateHandle(ByProtocol, &guid, nullptr, &size, buffer);
	if (status == EFI_SUCCESS && buffer && (room < sizeof *buffer || !buffer[0]))
		return EFI_NOT_FOUND;
	return status;
}

template <typename Protocol>
EFI_STATUS locate_handles(UINTN &size, EFI_HANDLE *buffer)
{
	const EFI_GUID guid = Protocol::guid;
	return locate_handles(guid, size, buffer);
}

// ---- Configuration tables --------------------------------------------------------------------

// The vendor table of the first configuration-table entry with guid, or none. The array is read
// afresh at every call.
inline void *find_config_table(EFI_GUID guid)
{
	const EFI_SYSTEM_TABLE *st = system_table();
	const EFI_CONFIGURATION_TABLE *tables = st->ConfigurationTable;
	if (!tables)
		return nullptr;
	for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
		if (memcmp(&tables[i].VendorGuid, &guid, sizeof guid) == 0)
			return tables[i].VendorTable;
	return nullptr;
}

template <typename Table>
Table *find_config_table(EFI_GUID guid)
{
	return static_cast<Table *>(find_config_table(guid));
}

// Installs table under guid, replacing an entry with that GUID.
template <typename Table>
EFI_STATUS install_config_table(EFI_GUID guid, Table *table)
{
	return boot_services()->InstallConfigurationTable(&guid, table);
}

// Removes the entry with guid (installing no table under it).
inline EFI_STATUS remove_config_table(EFI_GUID guid)
{
	return boot_services()->InstallConfigurationTable(&guid, nullptr);
}

// Removes the entry with guid and frees block, the pool block it points at. When the firmware
// refuses the removal the block stays allocated: the table still points at it, and freed memory
// would go to the next owner while the table hands it on. The block is then lost, on a boot that
// has failed anyway.
inline void remove_config_table_and_free(EFI_GUID guid, void *block)
{
	if (remove_config_table(guid) == EFI_SUCCESS)
		boot_services()->FreePool(block);
}

// ---- Memory ----------------------------------------------------------------------------------

// The stub's addresses are 32-bit: a pointer as the address it stands for, and the pointer at an
// address (the low half of a 64-bit one, which the caller has found below 4 GiB).
inline constexpr uint64_t ADDRESS_SPACE_END = 1ull << 32; // the first address beyond them

inline uint32_t address_of(const void *pointer)
{
	return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

template <typename T = void> T *pointer_at(uint64_t address)
{
	return reinterpret_cast<T *>(static_cast<uintptr_t>(address));
}

// The 4 KiB pages that hold bytes bytes (no overflow for any 32-bit size).
constexpr UINTN pages_for(UINTN bytes)
{
	return (bytes >> EFI_PAGE_SHIFT) + ((bytes & (EFI_PAGE_SIZE - 1)) != 0);
}

// value rounded up to a multiple of alignment, a power of two (0 stays 0).
constexpr uint64_t align_up(uint64_t value, uint64_t alignment)
{
	return (value + alignment - 1) & ~(alignment - 1);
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
		if (status == EFI_SUCCESS && !block)
			return EFI_OUT_OF_RESOURCES; // a success without memory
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

// One block of whole pages, given back with FreePages when the owner goes out of scope unless
// it was released. Addresses are the low 32 bits of the firmware's physical addresses.
class page_block {
public:
	page_block() = default;
	page_block(const page_block &) = delete;
	page_block &operator=(const page_block &) = delete;
	~page_block() { reset(); }

	// AllocatePages of the pages that hold bytes bytes. address is the wanted address
	// (AllocateAddress), the highest address the block may touch, the last byte of a page
	// (AllocateMaxAddress, as allocate_pages_below gives it), or unused (AllocateAnyPages). A
	// block that does not lie wholly below 4 GiB, or ends above the highest address, cannot be
	// used: it is given back and the allocation fails with EFI_OUT_OF_RESOURCES.
	//
	// Pages start on a page boundary, and the address the firmware is handed does not (the
	// last byte of a page, or 0xfff for AllocateAnyPages): an answer that leaves it so
	// allocated nothing, and fails the same way with nothing to give back. Only an
	// AllocateAddress answer cannot show this: it hands back the address it was given.
	EFI_STATUS allocate(EFI_ALLOCATE_TYPE type, UINTN bytes, uint32_t address,
			    EFI_MEMORY_TYPE memory_type = EfiLoaderData)
	{
		reset();
		const UINTN pages = pages_for(bytes);
		EFI_PHYSICAL_ADDRESS block = type == AllocateAnyPages ? EFI_PAGE_SIZE - 1 : address;
		EFI_STATUS status = boot_services()->AllocatePages(type, memory_type, pages, &block);
		if (status != EFI_SUCCESS)
			return status;
		if (block % EFI_PAGE_SIZE != 0)
			return EFI_OUT_OF_RESOURCES;
		const uint64_t end = block + (static_cast<UINT64>(pages) << EFI_PAGE_SHIFT);
		if (end > ADDRESS_SPACE_END ||
		    (type == AllocateMaxAddress && end > uint64_t{address} + 1)) {
			boot_services()->FreePages(block, pages);
			return EFI_OUT_OF_RESOURCES;
		}
		adopt(static_cast<uint32_t>(block), pages);
		return EFI_SUCCESS;
	}

	// Takes over pages pages at address that were allocated elsewhere.
	void adopt(uint32_t address, UINTN pages)
	{
		reset();
		address_ = address;
		pages_ = pages;
	}

	uint32_t address() const { return address_; }
	UINTN pages() const { return pages_; }
	template <typename T> T *as() const { return pointer_at<T>(address_); }

	// Hands the pages to the caller, who frees them from now on; returns their address.
	uint32_t release()
	{
		const uint32_t block = address_;
		address_ = 0;
		pages_ = 0;
		return block;
	}

	void reset()
	{
		if (pages_ == 0)
			return;
		const UINTN pages = pages_;
		boot_services()->FreePages(release(), pages);
	}

private:
	uint32_t address_ = 0;
	UINTN pages_ = 0;
};

} // namespace efi_stub

#endif
