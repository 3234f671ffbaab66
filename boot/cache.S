/* Cache and MMU entry points. */
#include "asm.h"

	.section .boot.cache, "ax"
func cpu_cache_dispatch
	mov	pc, lr
endfunc cpu_cache_dispatch

func caches_enable
	mov	pc, lr
endfunc caches_enable

func caches_disable
	mov	pc, lr
endfunc caches_disable

func caches_clean_range
	mov	pc, lr
endfunc caches_clean_range
