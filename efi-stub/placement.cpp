// Where the kernel is decoded on the UEFI road.
#include "placement.h"

#include <string.h>

#include "console.h"
#include "firmware.h"
#include "kernel-sizes.h"
#include "memory-map.h"

namespace efi_stub {

namespace {

// The room for the decoded kernel and its BSS: from image_addr to the end of the kept region.
constexpr uint32_t KERNEL_ROOM = KERNEL_RESERVE_SIZE - (kernel_text_offset - KERNEL_RESERVE_OFFSET);
static_assert(KERNEL_ROOM == 32 * 1024 * 1024 - 0x5000);

// The decoder writes the kernel from image_addr on and the kernel clears its BSS behind it:
// both must stay inside the kept region. The sum is taken in 64 bits, so it cannot wrap.
EFI_STATUS check_kernel_room()
{
	const uint32_t decoded = kernel_decoded_size();
	const uint32_t bss = kernel_bss_size_of_image();
	if (uint64_t(decoded) + bss <= KERNEL_ROOM)
		return EFI_SUCCESS;
	STUB_ERROR("Kernel of 0x%lx bytes with 0x%lx bytes of BSS does not fit the 0x%lx bytes kept "
		   "for it\n",
		   static_cast<unsigned long>(decoded), static_cast<unsigned long>(bss),
		   static_cast<unsigned long>(KERNEL_ROOM));
	return EFI_BUFFER_TOO_SMALL;
}

} // namespace

EFI_STATUS reserve_kernel_region(uint32_t *image_addr, uint32_t *image_size,
				 uint32_t *reserve_addr, uint32_t *reserve_size)
{
	EFI_STATUS status = check_kernel_room();
	if (status != EFI_SUCCESS)
		return status;

	uint32_t block;
	status = alloc_first_fit_pages_above(KERNEL_BLOCK_SIZE, EFI_PAGE_SIZE, &block, 0);
	if (status != EFI_SUCCESS) {
		STUB_ERROR("Unable to allocate memory for uncompressed kernel.\n");
		return status;
	}

	// A block start up to three pages past a 2 MiB boundary keeps that boundary as the kernel
	// base (the kept region still begins inside the block); any later start moves the base up
	// to the next boundary.
	uint32_t kernel_base;
	if (block % KERNEL_BASE_ALIGN <= KERNEL_RESERVE_OFFSET) {
		kernel_base = block - block % KERNEL_BASE_ALIGN;
	} else {
		kernel_base = static_cast<uint32_t>(align_up(block, KERNEL_BASE_ALIGN));
		STUB_INFO("Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
			  static_cast<unsigned long>(block), static_cast<unsigned long>(kernel_base));
	}
	const uint32_t reserve = kernel_base + KERNEL_RESERVE_OFFSET;
	const uint32_t reserve_end = reserve + KERNEL_RESERVE_SIZE;

	// Give back what lies in front of (none when the block starts at it) and behind the kept
	// region.
	free_page_block(reserve - block, block);
	free_page_block(block + KERNEL_BLOCK_SIZE - reserve_end, reserve_end);

	*image_addr = kernel_base + kernel_text_offset;
	*image_size = 0;
	*reserve_addr = reserve;
	*reserve_size = KERNEL_RESERVE_SIZE;
	STUB_DEBUG("image addr == 0x%lx, reserve_addr == 0x%lx\n",
		   static_cast<unsigned long>(*image_addr), static_cast<unsigned long>(reserve));
	return EFI_SUCCESS;
}

EFI_STATUS relocate_image(uint32_t *image_addr, uint32_t image_size, uint32_t alloc_size,
			  uint32_t preferred_addr, uint32_t align, uint32_t min_addr)
{
	if (!image_addr || image_size == 0 || image_size > alloc_size)
		return EFI_INVALID_PARAMETER;

	uint32_t new_addr;
	page_block block;
	if (block.allocate(AllocateAddress, alloc_size, preferred_addr) == EFI_SUCCESS &&
	    block.address() == preferred_addr) {
		new_addr = block.release();
	} else {
		block.reset();
		EFI_STATUS status = alloc_first_fit_pages_above(alloc_size, align, &new_addr, min_addr);
		if (status != EFI_SUCCESS) {
			STUB_ERROR("Failed to allocate usable memory for kernel.\n");
			return status;
		}
	}
	memcpy(pointer_at(new_addr), pointer_at<const void>(*image_addr), image_size);
	*image_addr = new_addr;
	return EFI_SUCCESS;
}

} // namespace efi_stub
