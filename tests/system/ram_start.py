#!/usr/bin/env python3
"""RAM start from the device tree on the boot-loader road: the boot shim enters the image at
0x49000000 (so the guess is 0x48000000) with a tree of tests/fixtures, and the kernel starts at
the RAM start that the tree's memory nodes and usable range give, + 0x8000.  A tree broken the
way a hostile boot loader could break it leaves the guess, where the same tree unbroken
(ram-usable-range) gives 0x43200000."""
import os
import sys

import harness
import shim
from harness import PSR_SVC, add_case

sys.path.insert(0, shim.FIXTURES)
import tree_faults  # noqa: E402

LOAD_ADDRESS = 0x49000000
GUESS = 0x48000000

# (tree, RAM start its comment derives)
TREES = [
    ("ram-usable-range", 0x43200000),
    ("ram-several-nodes", 0x42400000),
    ("ram-no-usable-node", GUESS),
]


# (case, fault applied to ram-usable-range). Without the check of the tree, the first makes the
# image walk "reg" entries far past the tree (it never reaches the kernel), the second gives
# 0x43200000 on QEMU, which does not fault the unaligned loads as a board may.  The third, a
# reservation list that never ends, also gives 0x43200000 without the check (the RAM start does
# not read the list), but libfdt's copy of such a tree moves about 4 GiB.
HOSTILE = [
    ("hostile-reg-length-all-ones", tree_faults.reg_length_all_ones),
    ("hostile-structure-off-word-boundary", tree_faults.structure_off_word_boundary),
    ("hostile-reservation-list-without-end", tree_faults.reservation_list_without_end),
]


def ram_start(ctx, name, start, fault=None):
    tree, _ = shim.device_tree(ctx, name)
    if fault:
        with open(tree, "rb") as f:
            blob = fault(f.read())
        tree = os.path.join(ctx.tmp, "hostile.dtb")
        with open(tree, "wb") as f:
            f.write(blob)
    args = shim.qemu_args(ctx, "virt", LOAD_ADDRESS, 0, 0xffffffff, shim.TREE_ADDRESS,
                          loads=[(ctx.image("test-small"), LOAD_ADDRESS),
                                 (tree, shim.TREE_ADDRESS)])
    run = harness.run_qemu(args)
    harness.check_kernel(ctx, run, "small", start + harness.KERNEL_TEXT_OFFSET, 0xffffffff,
                         shim.TREE_ADDRESS, PSR_SVC)


for name, start in TREES:
    add_case(name, ram_start, name, start)
for name, fault in HOSTILE:
    add_case(name, ram_start, "ram-usable-range", GUESS, fault)

if __name__ == "__main__":
    raise SystemExit(harness.main())
