/* The end of every fatal error: a branch to itself, leaving the processor state as it is. */
#include "asm.h"

	.text
func halt_forever
	b	halt_forever
endfunc halt_forever
