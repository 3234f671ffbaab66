// Memory of the fake firmware: the regions of the map, host memory behind the backed ones, page
// and pool allocations, and GetMemoryMap in the configured order and stride.
#include "fakefw.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace fakefw {

namespace {

constexpr uint64_t PAGE_BYTES = EFI_PAGE_SIZE;
// Pool blocks start this far into their pages: aligned for any record, but not page aligned.
constexpr uint32_t POOL_OFFSET = 16;

// This rounds up. With 4096-byte pages, 1 byte and 4096 bytes each need 1 page, while 4097 bytes
// need 2.
uint64_t pages_for(uint64_t bytes) { return (bytes + PAGE_BYTES - 1) / PAGE_BYTES; }

// The end of pages pages from start.
EFI_PHYSICAL_ADDRESS range_end(EFI_PHYSICAL_ADDRESS start, uint64_t pages)
{
	return start + pages * PAGE_BYTES;
}

void *host_pointer(EFI_PHYSICAL_ADDRESS address)
{
	// Backed regions live in the arena mapped into this process, so a physical address is used as
	// a host pointer unchanged.
	return reinterpret_cast<void *>(static_cast<uintptr_t>(address));
}

EFI_PHYSICAL_ADDRESS address_of(const void *pointer)
{
	return reinterpret_cast<uintptr_t>(pointer);
}

} // namespace

std::vector<FakeFirmware::Region> FakeFirmware::default_regions()
{
	// With these regions the runtime-data one is the first EfiRuntimeServicesData region in the
	// arena and so holds the configuration table array; 64 MiB of conventional memory follows.
	return {
		{EfiRuntimeServicesCode, 16, EFI_MEMORY_RUNTIME},
		{EfiRuntimeServicesData, 16, EFI_MEMORY_RUNTIME},
		{EfiConventionalMemory, (64u << 20) / PAGE_BYTES},
	};
}

FakeFirmware::Config FakeFirmware::one_region(uint64_t bytes, UINTN descriptor_size)
{
	Config config;
	// This gives a single conventional region rounded up to whole pages. It has no runtime-data
	// region, so configuration tables stay in the host vector.
	config.regions = {{EfiConventionalMemory, pages_for(bytes)}};
	config.descriptor_size = descriptor_size;
	return config;
}

FakeFirmware::Config FakeFirmware::uboot_like()
{
	Config config;
	// The 40-byte stride is wider than the descriptor struct and the map lists high addresses
	// first, so a caller that steps by sizeof or assumes ascending order reads it wrongly.
	config.descriptor_size = 40;
	config.order = MapOrder::descending;
	return config;
}

void FakeFirmware::set_up_memory()
{
	// Only regions without a fixed address take arena space, together with their holes; regions
	// with at are placed where asked and are not backed.
	uint64_t pages = 0;
	for (const Region &r : config_.regions)
		if (!r.at)
			pages += r.hole_before + r.pages;
	// The arena size must fit the uint32_t arena_bytes_, so 2 GiB or more is refused, as is an
	// empty arena.
	if (pages == 0 || pages * PAGE_BYTES >= (1ull << 31))
		throw std::invalid_argument("backed memory must be between 1 page and 2 GiB");
	arena_bytes_ = static_cast<uint32_t>(pages * PAGE_BYTES);
	// MAP_NORESERVE lets a large arena be mapped without reserving host memory for every page up
	// front.
	arena_ = mmap(nullptr, arena_bytes_, PROT_READ | PROT_WRITE,
		      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (arena_ == MAP_FAILED)
		throw std::runtime_error("no host memory for the fake firmware");
	arena_start_ = address_of(arena_);

	EFI_PHYSICAL_ADDRESS next = arena_start_;
	for (const Region &r : config_.regions) {
		if (r.at) {
			// Fixed-address regions go through add_memory_region, which refuses any overlap with
			// regions added before. They are unbacked, so nothing is ever written to them.
			add_memory_region(r.type, r.at, r.pages, r.attribute);
			continue;
		}
		if (r.hole_before) // not in the map, and not accessible
			mprotect(host_pointer(next), r.hole_before * PAGE_BYTES, PROT_NONE);
		next += r.hole_before * PAGE_BYTES;
		regions_.push_back({r.type, next, r.pages, r.attribute, true});
		region_starts_.push_back(next);
		// The first runtime-data region becomes the fixed home of the configuration table array,
		// and its capacity is how many entries fit. Example: 16 pages of 4096 bytes with 24-byte
		// entries hold 2730.
		if (r.type == EfiRuntimeServicesData && !config_table_array_) {
			config_table_array_ = static_cast<EFI_CONFIGURATION_TABLE *>(host_pointer(next));
			config_table_capacity_ = r.pages * PAGE_BYTES / sizeof(EFI_CONFIGURATION_TABLE);
		}
		next += r.pages * PAGE_BYTES;
	}
	// Fixed-address regions may lie below or above the arena, so the list is sorted by start once
	// all regions are in.
	std::sort(regions_.begin(), regions_.end(),
		  [](const MapRegion &a, const MapRegion &b) { return a.start < b.start; });
}

void FakeFirmware::munmap_arena()
{
	munmap(arena_, arena_bytes_);
	arena_ = nullptr;
}

EFI_PHYSICAL_ADDRESS FakeFirmware::region_start(size_t index) const
{
	// region_starts_ holds only arena regions in configuration order, and at() throws for an index
	// past them.
	return region_starts_.at(index);
}

bool FakeFirmware::valid_memory_type(EFI_MEMORY_TYPE type) const
{
	// Allocations may use any defined type except EfiConventionalMemory, which marks free memory,
	// or any type from 0x80000000 up.
	return (type < EfiMaxMemoryType && type != EfiConventionalMemory) || type >= 0x80000000u;
}

void FakeFirmware::add_memory_region(EFI_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS start,
				     uint64_t pages, uint64_t attribute)
{
	const EFI_PHYSICAL_ADDRESS end = range_end(start, pages);
	// Half-open ranges overlap when each starts before the other ends, so a region that only
	// touches another, ending where it starts, is allowed.
	for (const MapRegion &r : regions_)
		if (start < range_end(r.start, r.pages) && r.start < end)
			throw std::invalid_argument("memory region overlaps the map");
	regions_.push_back({type, start, pages, attribute, false});
	std::sort(regions_.begin(), regions_.end(),
		  [](const MapRegion &a, const MapRegion &b) { return a.start < b.start; });
	// Any layout change bumps map_key_, so the key reported by get_memory_map differs after every
	// change.
	++map_key_;
}

std::vector<EFI_MEMORY_DESCRIPTOR> FakeFirmware::memory_map() const
{
	std::vector<EFI_MEMORY_DESCRIPTOR> map;
	for (const MapRegion &r : regions_) {
		if (!map.empty()) {
			EFI_MEMORY_DESCRIPTOR &last = map.back();
			// Touching regions with the same type and attribute become one descriptor. Backed and
			// unbacked neighbours can merge here, since the backed flag is not part of a
			// descriptor.
			if (last.Type == r.type && last.Attribute == r.attribute &&
			    range_end(last.PhysicalStart, last.NumberOfPages) == r.start) {
				last.NumberOfPages += r.pages;
				continue;
			}
		}
		map.push_back({r.type, r.start, 0, r.pages, r.attribute});
	}
	// Merging works on ascending order, so descending order only reverses the finished list.
	if (config_.order == MapOrder::descending)
		std::reverse(map.begin(), map.end());
	return map;
}

const FakeFirmware::MapRegion *FakeFirmware::region_holding(EFI_PHYSICAL_ADDRESS start,
							    uint64_t pages) const
{
	const EFI_PHYSICAL_ADDRESS end = range_end(start, pages);
	// The whole range must lie inside one region; a range spanning two free neighbours still
	// returns nullptr.
	for (const MapRegion &r : regions_)
		if (r.start <= start && end <= range_end(r.start, r.pages))
			return &r;
	return nullptr;
}

// Gives [start, start + pages) the type type: splits the region that holds it and merges free
// neighbours again.
void FakeFirmware::retype(EFI_PHYSICAL_ADDRESS start, uint64_t pages, EFI_MEMORY_TYPE type)
{
	std::vector<MapRegion> out;
	const EFI_PHYSICAL_ADDRESS end = range_end(start, pages);
	for (const MapRegion &r : regions_) {
		const EFI_PHYSICAL_ADDRESS r_end = range_end(r.start, r.pages);
		// Regions outside the range are kept as they are. The region holding the range is split
		// into up to three pieces, and each piece keeps its attribute and backing.
		if (r_end <= start || end <= r.start) {
			out.push_back(r);
			continue;
		}
		if (r.start < start)
			out.push_back({r.type, r.start, (start - r.start) / PAGE_BYTES, r.attribute,
				       r.backed});
		out.push_back({type, start, pages, r.attribute, r.backed});
		if (end < r_end)
			out.push_back({r.type, end, (r_end - end) / PAGE_BYTES, r.attribute, r.backed});
	}
	std::vector<MapRegion> merged;
	for (const MapRegion &r : out) {
		if (!merged.empty()) {
			MapRegion &last = merged.back();
			// Only free conventional neighbours with the same backing and attribute are joined, so
			// a freed range rejoins the free memory around it while allocated ranges stay
			// separate.
			if (last.backed == r.backed && last.type == EfiConventionalMemory &&
			    r.type == EfiConventionalMemory && last.attribute == r.attribute &&
			    range_end(last.start, last.pages) == r.start) {
				last.pages += r.pages;
				continue;
			}
		}
		merged.push_back(r);
	}
	regions_ = std::move(merged);
	++map_key_;
}

EFI_STATUS FakeFirmware::take_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
				    uint64_t pages, EFI_PHYSICAL_ADDRESS *memory)
{
	const uint64_t bytes = pages * PAGE_BYTES;
	EFI_PHYSICAL_ADDRESS found = 0;
	bool have = false;
	if (type == AllocateAddress) {
		// The address must be page aligned and its whole range must be free memory in one region;
		// that region may be unbacked.
		if (*memory % PAGE_BYTES)
			return EFI_INVALID_PARAMETER;
		const MapRegion *r = region_holding(*memory, pages);
		if (!r || r->type != EfiConventionalMemory)
			return EFI_NOT_FOUND;
		found = *memory;
		have = true;
	} else {
		// Top down, like EDK2: the highest free backed range that fits (whose last byte lies
		// at or below the limit); hot-pluggable memory is left alone.
		const EFI_PHYSICAL_ADDRESS last_byte =
			type == AllocateMaxAddress ? *memory : ~EFI_PHYSICAL_ADDRESS(0);
		for (const MapRegion &r : regions_) {
			if (!r.backed || r.type != EfiConventionalMemory || r.pages < pages ||
			    (r.attribute & EFI_MEMORY_HOT_PLUGGABLE))
				continue;
			EFI_PHYSICAL_ADDRESS top = range_end(r.start, r.pages);
			// The limit cuts the top down to the page boundary above last_byte. Example: a region
			// ending at 0x10000 with last_byte 0x8FFF gives top 0x9000, so 2 pages go at 0x7000.
			if (last_byte < top - 1)
				top = (last_byte + 1) & ~(PAGE_BYTES - 1); // last_byte < top: no wrap
			// This also skips a region that lies wholly above the limit, where top falls below the
			// region's start.
			if (top < r.start + bytes)
				continue;
			// The highest start across all regions wins, whatever order they are listed in.
			if (!have || top - bytes > found) {
				found = top - bytes;
				have = true;
			}
		}
		if (!have)
			return EFI_OUT_OF_RESOURCES;
	}
	// Backing is read before retype, because retype rebuilds regions_ and a pointer into the old
	// list would not survive it.
	const bool backed = region_holding(found, pages)->backed;
	retype(found, pages, memory_type);
	// New memory is filled with poison, so reading before writing shows a known pattern; unbacked
	// memory has no host bytes to fill.
	if (backed)
		std::memset(host_pointer(found), poison, bytes);
	*memory = found;
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
					UINTN pages, EFI_PHYSICAL_ADDRESS *memory)
{
	if (!memory || type > AllocateAddress || !valid_memory_type(memory_type) || pages == 0)
		return EFI_INVALID_PARAMETER;
	EFI_STATUS status = take_pages(type, memory_type, pages, memory);
	if (status == EFI_SUCCESS)
		page_allocations_.push_back({*memory, pages, memory_type});
	return status;
}

EFI_STATUS FakeFirmware::free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
{
	const EFI_PHYSICAL_ADDRESS end = range_end(memory, pages);
	// The range must lie inside one allocation of AllocatePages; a part of it may be freed.
	for (size_t i = 0; i < page_allocations_.size(); ++i) {
		PageAllocation a = page_allocations_[i];
		const EFI_PHYSICAL_ADDRESS a_end = range_end(a.start, a.pages);
		// Each bad case (zero pages, an unaligned address, or a range outside this allocation)
		// moves on to the next allocation, so when nothing matches the call ends in the misuse
		// report.
		if (pages == 0 || memory % PAGE_BYTES || memory < a.start || a_end < end)
			continue;
		// The allocation is replaced by the parts left below and above the freed range. Example:
		// freeing 2 pages at start plus 1 page from a 4-page allocation leaves one page at its
		// start and one at start plus 3 pages.
		page_allocations_.erase(page_allocations_.begin() + i);
		if (a.start < memory)
			page_allocations_.push_back({a.start, (memory - a.start) / PAGE_BYTES, a.type});
		if (end < a_end)
			page_allocations_.push_back({end, (a_end - end) / PAGE_BYTES, a.type});
		// The range becomes free memory again and merges with free neighbours; unlike FreePool,
		// its bytes are not poisoned.
		retype(memory, pages, EfiConventionalMemory);
		return EFI_SUCCESS;
	}
	char text[96];
	std::snprintf(text, sizeof text, "FreePages of %u pages at 0x%llx that AllocatePages did not give",
		      static_cast<unsigned>(pages), static_cast<unsigned long long>(memory));
	note_misuse(text);
	return EFI_NOT_FOUND;
}

EFI_STATUS FakeFirmware::get_memory_map(UINTN *map_size, EFI_MEMORY_DESCRIPTOR *map,
					UINTN *map_key, UINTN *descriptor_size,
					UINT32 *descriptor_version)
{
	if (!map_size)
		return EFI_INVALID_PARAMETER;
	const std::vector<EFI_MEMORY_DESCRIPTOR> descriptors = memory_map();
	// The size uses the configured stride, not sizeof(EFI_MEMORY_DESCRIPTOR). With uboot_like's 40
	// bytes, 3 descriptors need 120.
	const UINTN needed = descriptors.size() * config_.descriptor_size;
	// The stride and version are written even when the buffer turns out too small, so one sizing
	// call tells the caller both.
	if (descriptor_size)
		*descriptor_size = config_.descriptor_size;
	if (descriptor_version)
		*descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
	// Allocating the buffer from pool after a sizing call can split a free region and add
	// descriptors, so the size from the first call may be short on the second.
	if (*map_size < needed) {
		*map_size = needed;
		return EFI_BUFFER_TOO_SMALL;
	}
	if (!map || !map_key)
		return EFI_INVALID_PARAMETER;
	auto *out = reinterpret_cast<uint8_t *>(map);
	for (const EFI_MEMORY_DESCRIPTOR &d : descriptors) {
		// Each slot is zeroed first, so the bytes past the descriptor in a wider stride read as 0.
		std::memset(out, 0, config_.descriptor_size);
		std::memcpy(out, &d, sizeof d);
		out += config_.descriptor_size;
	}
	*map_size = needed;
	*map_key = map_key_;
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void **buffer)
{
	if (!buffer || !valid_memory_type(type))
		return EFI_INVALID_PARAMETER;
	// The block starts POOL_OFFSET bytes into its pages, so that offset counts toward the
	// rounding: 4080 bytes fit one page, while 4081 bytes need two.
	const uint64_t pages = pages_for(uint64_t(size) + POOL_OFFSET);
	EFI_PHYSICAL_ADDRESS start = 0;
	EFI_STATUS status = take_pages(AllocateAnyPages, type, pages, &start);
	if (status != EFI_SUCCESS)
		return status;
	const EFI_PHYSICAL_ADDRESS block = start + POOL_OFFSET;
	// pool_ is keyed by the address handed to the caller, and the entry keeps the pages to return
	// on FreePool.
	pool_[block] = {{type, size}, start, pages};
	*buffer = host_pointer(block);
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::free_pool(void *buffer)
{
	// Only the exact address AllocatePool returned is found; a pointer into the middle of a block
	// is reported as misuse.
	auto it = pool_.find(address_of(buffer));
	if (it == pool_.end()) {
		char text[64];
		std::snprintf(text, sizeof text, "FreePool of %p, not a pool block", buffer);
		note_misuse(text);
		return EFI_INVALID_PARAMETER;
	}
	const PoolEntry entry = it->second;
	pool_.erase(it);
	// The whole pages are poisoned on free, so reads after FreePool see the pattern instead of the
	// old data.
	std::memset(host_pointer(entry.pages_start), poison, entry.pages * PAGE_BYTES);
	retype(entry.pages_start, entry.pages, EfiConventionalMemory);
	return EFI_SUCCESS;
}

std::optional<PoolBlock> FakeFirmware::pool_block(const void *address) const
{
	auto it = pool_.find(address_of(address));
	if (it == pool_.end())
		return std::nullopt;
	return it->second.block;
}

} // namespace fakefw
