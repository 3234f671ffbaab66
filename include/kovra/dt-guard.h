// The check that a device tree from outside (the boot loader's r2, the firmware's device-tree
// configuration table, a file named by "dtb=") is safe to hand to libfdt's read-only calls.
#ifndef KOVRA_DT_GUARD_H
#define KOVRA_DT_GUARD_H

#include <stdint.h>

extern "C" {

// The buffer size to pass for a tree that came as a bare pointer: only its header tells how
// far it reaches.
constexpr uint32_t dt_unknown_size = 0xFFFFFFFF;

// 0 when the tree, which starts a buffer of buffer_size readable bytes, can be read through
// libfdt's read-only calls without any read outside its totalsize bytes and without an
// unaligned word load; otherwise a negative libfdt error code (-FDT_ERR_BADMAGIC,
// -FDT_ERR_TRUNCATED, -FDT_ERR_ALIGNMENT, -FDT_ERR_BADVERSION, -FDT_ERR_BADSTRUCTURE), and the
// tree must not be used. A NULL tree is refused. The check reads only the header, the
// memory-reservation list and the structure block, byte by byte.
//
//   the boot loader's r2, the firmware's table:  dt_check_untrusted(tree, dt_unknown_size)
//   a "dtb=" file read into a buffer:           dt_check_untrusted(buffer, file_size)
//
// Once it has passed, every tag of the structure block up to its end tag lies inside the block,
// so libfdt's walks stay inside it, and every string in it (node names and property values) is
// followed by a zero byte inside the block: strcmp on a property value cannot run past the tree.
// The reservation list ends (an entry of size 0, where libfdt's count stops) before the block
// that follows it, or before the tree's end when none does: libfdt's count of its entries is
// never an error, so fdt_open_into and fdt_pack never take that error for a size.
int dt_check_untrusted(const void *tree, uint32_t buffer_size);

}

#endif
