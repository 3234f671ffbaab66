// The memory attribute protocol over page ranges: read-only, execute-protect and
// read-protect attributes kept per page; a range whose pages differ answers EFI_NO_MAPPING.
#ifndef KOVRA_FAKEFW_MEMORY_ATTRIBUTE_H
#define KOVRA_FAKEFW_MEMORY_ATTRIBUTE_H

#include "../fakefw.h"
#include "uefi/memory-attribute.h"

namespace fakefw {

// Keeps one attribute word per page in pages and falls back to initial for any page never changed.
// GetMemoryAttributes checks each page of a page-aligned, non-empty range against the first one
// and answers EFI_NO_MAPPING on any difference. SetMemoryAttributes and ClearMemoryAttributes both
// go through change, which ORs the bits into each page of the range or masks them out, and only
// the bits in SETTABLE may be given.
class MemoryAttribute : public ProtocolModel<EFI_MEMORY_ATTRIBUTE_PROTOCOL> {
public:
	static constexpr char GetMemoryAttributes[] = "MemoryAttribute.GetMemoryAttributes";
	static constexpr char SetMemoryAttributes[] = "MemoryAttribute.SetMemoryAttributes";
	static constexpr char ClearMemoryAttributes[] = "MemoryAttribute.ClearMemoryAttributes";
	static constexpr UINT64 EFI_MEMORY_RP = 0x2000;
	static constexpr UINT64 SETTABLE = EFI_MEMORY_RO | EFI_MEMORY_XP | EFI_MEMORY_RP;

	// Every page starts with attributes.
	MemoryAttribute(FakeFirmware &, UINT64 attributes = EFI_MEMORY_XP) : initial(attributes)
	{
		bind_protocol<GetMemoryAttributes, &MemoryAttribute::get>(protocol.GetMemoryAttributes);
		bind_protocol<SetMemoryAttributes, &MemoryAttribute::set>(protocol.SetMemoryAttributes);
		bind_protocol<ClearMemoryAttributes, &MemoryAttribute::clear>(
			protocol.ClearMemoryAttributes);
	}

	UINT64 attributes_of(EFI_PHYSICAL_ADDRESS page) const
	{
		// Rounds the address down to its page start, so any address inside a page finds that
		// page's entry; with 4 KiB pages 0x1234 looks up 0x1000.
		auto it = pages.find(page & ~EFI_PHYSICAL_ADDRESS(EFI_PAGE_SIZE - 1));
		return it == pages.end() ? initial : it->second;
	}

	UINT64 initial;
	std::map<uint64_t, uint64_t> pages;

private:
	static bool valid_range(EFI_PHYSICAL_ADDRESS base, UINT64 length)
	{
		return length != 0 && base % EFI_PAGE_SIZE == 0 && length % EFI_PAGE_SIZE == 0;
	}
	EFI_STATUS get(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 *attributes)
	{
		if (!attributes || !valid_range(base, length))
			return EFI_INVALID_PARAMETER;
		const UINT64 first = attributes_of(base);
		// Starts at the second page, so a one-page range always succeeds.
		for (UINT64 off = EFI_PAGE_SIZE; off < length; off += EFI_PAGE_SIZE)
			if (attributes_of(base + off) != first)
				return EFI_NO_MAPPING;
		*attributes = first;
		return EFI_SUCCESS;
	}
	EFI_STATUS change(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 bits, bool set_bits)
	{
		// An empty mask or any bit outside RO, XP and RP fails the whole call before any page
		// changes.
		if (!valid_range(base, length) || bits == 0 || (bits & ~SETTABLE))
			return EFI_INVALID_PARAMETER;
		for (UINT64 off = 0; off < length; off += EFI_PAGE_SIZE) {
			const UINT64 now = attributes_of(base + off);
			// Every page of the range gets an entry, even if its value stays the same, so these
			// pages no longer follow initial.
			pages[base + off] = set_bits ? (now | bits) : (now & ~bits);
		}
		return EFI_SUCCESS;
	}
	EFI_STATUS set(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 bits)
	{
		return change(base, length, bits, true);
	}
	EFI_STATUS clear(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 bits)
	{
		return change(base, length, bits, false);
	}
};

} // namespace fakefw

#endif
