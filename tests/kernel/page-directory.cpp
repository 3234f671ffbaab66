// The first-level page directory that the boot image's MMU routines leave 16 KiB below the
// kernel, summarised for the report as runs of consecutive entries:
//   "000-3ff:c12 400-4ff:c0e 500-fff:c12"   sections that map to themselves, with their low
//                                           12 bits (attributes and type)
//   "000-fff=00000000"                      entries that are no such section, with their value
// Runs that do not fit end the text with "...".
#include "kernel.h"

namespace {

constexpr size_t directory_entries = 4096;
constexpr uintptr_t directory_size = directory_entries * 4;
constexpr uint32_t section_base_mask = 0xfff00000;
constexpr uint32_t descriptor_type_mask = 0x3;
constexpr uint32_t section_type = 0x2;
constexpr int section_shift = 20;

// An entry that maps its own MiB as a section is described by its low bits alone.
struct entry_class {
	bool identity;
	uint32_t value; // low 12 bits for an identity section, else the whole entry

	static entry_class of(uint32_t index, uint32_t entry)
	{
		bool identity = (entry & section_base_mask) == index << section_shift &&
		                (entry & descriptor_type_mask) == section_type;
		return {identity, identity ? entry & ~section_base_mask : entry};
	}
	bool operator==(const entry_class &) const = default;
};

constexpr size_t longest_run_text = sizeof("fff-fff=01234567") - 1 + 1; // with its separator
constexpr size_t ellipsis_length = 3;

void put_run(text_buffer &text, uint32_t first, uint32_t last, entry_class kind)
{
	if (text.length())
		text.put(' ');
	text.hex(first, 3);
	text.put('-');
	text.hex(last, 3);
	text.put(kind.identity ? ':' : '=');
	text.hex(kind.value, kind.identity ? 3 : 8);
}

}

size_t page_directory_summary(uintptr_t kernel_load, char *out, size_t room)
{
	auto base = (kernel_load - directory_size) & ~(directory_size - 1);
	const auto *directory = reinterpret_cast<const volatile uint32_t *>(base);
	text_buffer text(out, room);

	uint32_t first = 0;
	auto kind = entry_class::of(0, directory[0]);
	for (uint32_t i = 1; i <= directory_entries; ++i) {
		if (i < directory_entries && entry_class::of(i, directory[i]) == kind)
			continue;
		if (!text.fits(longest_run_text + ellipsis_length)) {
			for (size_t dot = 0; dot < ellipsis_length; ++dot)
				text.put('.');
			break;
		}
		put_run(text, first, i - 1, kind);
		if (i < directory_entries) {
			first = i;
			kind = entry_class::of(i, directory[i]);
		}
	}
	return text.length();
}
