// Start of usable RAM from the device tree that a boot loader passes, and its two helpers.
#ifndef KOVRA_MEM_START_H
#define KOVRA_MEM_START_H

#include <stdint.h>

extern "C" {

// The start of usable RAM, rounded up to 2 MiB, as the tree's memory nodes (and the usable
// ranges a boot loader may add) describe it; fallback whenever the tree cannot answer.
uint32_t dt_usable_mem_start(uint32_t fallback, const void *tree);

// The root node's property name ("#address-cells", "#size-cells") as one cell, or 1 when the
// root or the property is missing or shorter than one cell.
uint32_t dt_root_cell_count(const void *tree, const char *name);

// A value of big-endian cells: count 0 or 1 gives the first cell, 2 or more the first two
// cells as a 64-bit value, high cell first.
uint64_t dt_read_cells_value(const void *cells, uint32_t count);

}

#endif
