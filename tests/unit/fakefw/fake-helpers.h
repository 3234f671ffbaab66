// What the fake firmware's own tests share: GUIDs of their own, the initrd's vendor media GUID,
// and the memory map as GetMemoryMap hands it out.
#ifndef KOVRA_FAKE_HELPERS_H
#define KOVRA_FAKE_HELPERS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fakefw.h"

namespace fakefw_test {

inline constexpr EFI_GUID TEST_GUID{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr EFI_GUID OTHER_GUID{0x87654321, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr EFI_GUID INITRD_MEDIA{0x5568e427, 0x68fc, 0x4f3d,
				       {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

// The current map after a size probe, as GetMemoryMap hands it out; its key (and stride) through
// key (and descriptor_size).
inline std::vector<uint8_t> read_map(fakefw::FakeFirmware &fw, UINTN *key,
				     UINTN *descriptor_size = nullptr)
{
	EFI_BOOT_SERVICES *bs = fw.boot_services();
	UINTN size = 0;
	UINT32 version = 0;
	EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, key, descriptor_size, &version),
		  EFI_BUFFER_TOO_SMALL);
	std::vector<uint8_t> map(size);
	EXPECT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data()),
				   key, descriptor_size, &version),
		  EFI_SUCCESS);
	EXPECT_EQ(version, 1u);
	map.resize(size);
	return map;
}

} // namespace fakefw_test

#endif
