// The stub's own options on the command line, and the command-line readers they are built from
// (the text helpers they share with other files are in text.h).
#ifndef KOVRA_EFI_OPTIONS_H
#define KOVRA_EFI_OPTIONS_H

#include <stdint.h>

#include "text.h"
#include "uefi.h"

namespace efi_stub {

// Reads the stub's options from cmdline (only its first COMMAND_LINE_MAX - 1 bytes) into the
// option state; the text itself is not changed. Fails only when its working copy cannot be
// allocated.
EFI_STATUS parse_stub_options(const char *cmdline);

// Cuts the argument at args off in place and splits it at its first '=' (not its first byte)
// into *param and *value (none without '='), removing the quotes that open the argument or the
// value and their closing partners. Returns the start of the next argument.
char *next_cmdline_arg(char *args, char **param, char **value);

// Whether the comma-separated list holds word as one whole item.
int option_list_contains(const char *list, const char *word);

// One number of an integer list at *cursor: 0 when there is none, 1 for the last number, 2 when
// a ',' followed (consumed), 3 when a '-' follows (a range; *cursor stays on the '-').
int cmdline_get_int(const char **cursor, int *value);
// Reads a list such as 1,3,5-8 into ints[1]..ints[nints - 1] and its count into ints[0]; with
// nints 0 it only counts. Returns the unread rest of the text.
const char *cmdline_get_int_list(const char *text, int nints, int *ints);
// A number with an optional K, M, G, T, P or E suffix (either case) scaling it by 2^10 steps.
uint64_t parse_mem_size(const char *text, const char **end);

int option_flag0_inverse();

} // namespace efi_stub

#endif
