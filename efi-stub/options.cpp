// The stub's options on the kernel command line and the command-line readers.
#include "options.h"

#include <string.h>

#include "cmdline.h"
#include "firmware.h"
#include "graphics-option.h"
#include "stub-data.h"
#include "text.h"

namespace efi_stub {

namespace {

constexpr char QUOTE = '"';

// The value of the word "efi": a comma-separated list of items.
void apply_efi_items(const char *items)
{
	opt_nochunk = option_list_contains(items, "nochunk");
	opt_novamap |= option_list_contains(items, "novamap");
	opt_flag0 = 0;
	if (option_list_contains(items, "disable_early_pci_dma"))
		opt_disable_pci_dma = 1;
	if (option_list_contains(items, "no_disable_early_pci_dma"))
		opt_disable_pci_dma = 0;
	if (option_list_contains(items, "debug"))
		stub_log_level = DEBUG_LOG_LEVEL;
}

void apply_option(const char *param, const char *value)
{
	static constexpr char FRAMEBUFFER_PREFIX[] = "efifb:";
	if (!strcmp(param, "nokaslr")) {
		opt_nokaslr = 1;
	} else if (!strcmp(param, "quiet")) {
		stub_log_level = QUIET_LOG_LEVEL;
	} else if (!strcmp(param, "noinitrd")) {
		opt_noinitrd = 1;
	} else if (!strcmp(param, "efi") && value) {
		apply_efi_items(value);
	} else if (!strcmp(param, "video") && value &&
		   starts_with_prefix(value, FRAMEBUFFER_PREFIX)) {
		parse_graphics_option(value + sizeof FRAMEBUFFER_PREFIX - 1);
	}
	// Anything else is not the stub's.
}

} // namespace

EFI_STATUS parse_stub_options(const char *cmdline)
{
	if (!cmdline)
		return EFI_SUCCESS;

	// The tokenizer cuts arguments apart in place, so it works on a copy.
	size_t len = strnlen(cmdline, COMMAND_LINE_MAX - 1);
	pool_block copy;
	EFI_STATUS status = copy.allocate(len + 1);
	if (status != EFI_SUCCESS)
		return status;
	char *text = copy.as<char>();
	memcpy(text, cmdline, len);
	text[len] = '\0';

	for (char *p = skip_white_space(text); *p;) {
		char *param;
		char *value;
		p = next_cmdline_arg(p, &param, &value);
		if (!value && !strcmp(param, "--"))
			break; // the stub's options end here
		apply_option(param, value);
	}
	return EFI_SUCCESS;
}

char *next_cmdline_arg(char *args, char **param, char **value)
{
	const bool quoted = *args == QUOTE;
	char *start = quoted ? args + 1 : args;
	bool in_quote = quoted;
	size_t split = 0; // 0: none; the first byte never splits
	size_t s = 0;
	for (; start[s]; ++s) {
		if (!in_quote && is_white_space(start[s]))
			break;
		if (start[s] == '=' && split == 0 && s > 0)
			split = s;
		else if (start[s] == QUOTE)
			in_quote = !in_quote;
	}

	*param = start;
	*value = nullptr;
	if (split) {
		start[split] = '\0';
		*value = start + split + 1;
		if (**value == QUOTE) {
			++*value;
			if (start[s - 1] == QUOTE)
				start[s - 1] = '\0';
		}
	}
	if (quoted && s > 0 && start[s - 1] == QUOTE)
		start[s - 1] = '\0';

	char *next = start + s;
	if (*next) // white space ends the argument
		*next++ = '\0';
	return skip_white_space(next);
}

int option_list_contains(const char *list, const char *word)
{
	const size_t len = strlen(word);
	for (const char *item = list;;) {
		if (!strncmp(item, word, len) && (item[len] == ',' || item[len] == '\0'))
			return 1;
		item = strchr(item, ',');
		if (!item)
			return 0;
		++item;
	}
}

int cmdline_get_int(const char **cursor, int *value)
{
	if (!cursor || !*cursor || !**cursor)
		return 0;
	const char *digits = **cursor == '-' ? *cursor + 1 : *cursor;
	const int number = str_to_long(*cursor, cursor, 0);
	if (value)
		*value = number;
	if (*cursor == digits)
		return 0; // no digit
	if (**cursor == ',') {
		++*cursor;
		return 2;
	}
	return **cursor == '-' ? 3 : 1;
}

const char *cmdline_get_int_list(const char *text, int nints, int *ints)
{
	// i is one past the last value read. It is 64 bits wide because a range adds up to 2^32 - 1
	// at once, and it stops at nints, or in counting mode where the count reaches INT_MAX.
	const int64_t limit = nints ? nints : int64_t{0x7fffffff} + 1;
	const char *cursor = text;
	int64_t i = 1;
	while (nints == 0 || i < nints) {
		int *slot = nints ? &ints[i] : &ints[0];
		int r = cmdline_get_int(&cursor, slot);
		if (r == 0)
			break;
		if (r == 3) {
			// A range: the values below its upper bound now, the bound itself as the next
			// number (the cursor stays on it).
			const int start = *slot;
			++cursor;
			const int upper = str_to_long(cursor, nullptr, 0);
			if (nints) {
				int value = start;
				for (int64_t k = i; value < upper && k < nints; ++k, ++value)
					ints[k] = value;
			}
			if (upper < start)
				break;
			const int64_t next = i + (int64_t{upper} - start);
			i = next < limit ? next : limit;
			continue;
		}
		if (i < limit)
			++i;
		if (r == 1)
			break;
	}
	ints[0] = static_cast<int>(i - 1);
	return cursor;
}

uint64_t parse_mem_size(const char *text, const char **end)
{
	static constexpr char SIZE_SUFFIXES[] = "KMGTPE";
	const char *p;
	uint64_t value = str_to_u64(text, &p, 0);
	for (int k = 0; SIZE_SUFFIXES[k]; ++k) {
		if ((*p | 0x20) == (SIZE_SUFFIXES[k] | 0x20)) {
			value <<= 10 * (k + 1);
			++p;
			break;
		}
	}
	if (end)
		*end = p;
	return value;
}

int option_flag0_inverse()
{
	return opt_flag0 ^ 1;
}

} // namespace efi_stub
