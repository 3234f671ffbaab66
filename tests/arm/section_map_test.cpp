// build_section_map runs as ARM code under qemu-arm, linked in the last MiB of the address
// space (boot_entry at its start), on page directories placed at fixed addresses: the RAM
// window, the window that would pass 4 GiB, and the code sections in the last MiB, which have
// no section after them.  Exit status 0 when every check holds.
//
// No stdio: with a segment in the last MiB, the emulator's heap for the C library would begin
// there and wrap past 4 GiB, so messages go out through write() alone.
#include <stdint.h>
#include <string.h>
#include <unistd.h>

extern "C" uint32_t call_build_section_map(uint32_t attributes, uint32_t kernel_address);

namespace {

constexpr uint32_t entries = 4096;
constexpr uint32_t code_section = 0xfff; // where the link puts boot_entry and the routine

int failures = 0;

void say(const char *text)
{
	write(1, text, strlen(text));
}

void say_hex(uint32_t value)
{
	char digits[11] = "0x";
	for (int i = 0; i < 8; ++i)
		digits[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xf];
	write(1, digits, 10);
}

void fail(const char *name, const char *what, uint32_t got, uint32_t expected)
{
	say("FAIL: ");
	say(name);
	say(": ");
	say(what);
	say(" ");
	say_hex(got);
	say(", expected ");
	say_hex(expected);
	say("\n");
	++failures;
}

struct map_case {
	const char *name;
	uint32_t attributes;
	uint32_t kernel_address;
	uint32_t directory;
	uint32_t first_ram, last_ram; // sections of the RAM window
};

// RAM window: 256 MiB from the directory rounded down to 256 KiB, never past 4 GiB; a section
// counts when its base lies inside.
constexpr map_case cases[] = {
	{"window of 256 sections", 0x1e, 0x20108000, 0x20104000, 0x201, 0x300},
	{"window start inside a section", 0x0e, 0x20148000, 0x20144000, 0x202, 0x301},
	{"flag bit ignored", 0x1e, 0x20108001, 0x20104000, 0x201, 0x300},
	{"window in the top 256 MiB", 0x0e, 0xf0108000, 0xf0104000, 0xf01, 0xfff},
	{"top window start inside a section", 0x1e, 0xf0148000, 0xf0144000, 0xf02, 0xfff},
};

uint32_t expected_entry(const map_case &c, uint32_t i)
{
	uint32_t base = i << 20;
	if (i == code_section)
		return base | 0xc00 | c.attributes | 0x4;
	bool ram = i >= c.first_ram && i <= c.last_ram;
	return base | 0xc00 | (ram ? c.attributes : 0x12);
}

void run(const map_case &c)
{
	// The word right behind the directory (the kernel's first word) must stay as it was.
	auto *after = reinterpret_cast<volatile uint32_t *>(c.directory + entries * 4);
	*after = 0x6b6f7672;
	uint32_t directory = call_build_section_map(c.attributes, c.kernel_address);
	if (directory != c.directory) {
		fail(c.name, "directory", directory, c.directory);
		return;
	}
	auto *entry = reinterpret_cast<const volatile uint32_t *>(directory);
	for (uint32_t i = 0; i < entries; ++i) {
		if (entry[i] != expected_entry(c, i)) {
			fail(c.name, "entry (section base and attributes)", entry[i], expected_entry(c, i));
			return;
		}
	}
	if (*after != 0x6b6f7672)
		fail(c.name, "word behind the directory", *after, 0x6b6f7672);
}

}

int main()
{
	for (const auto &c : cases)
		run(c);
	say(failures ? "section map: FAILED\n" : "section map: all checks hold\n");
	return failures ? 1 : 0;
}
