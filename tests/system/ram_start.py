#!/usr/bin/env python3
"""RAM start from the device tree on the boot-loader road: the boot shim enters the image at
0x49000000 (so the guess is 0x48000000) with a tree of tests/fixtures, and the kernel starts at
the RAM start that the tree's memory nodes and usable range give, + 0x8000."""
import harness
import shim
from harness import PSR_SVC, add_case

LOAD_ADDRESS = 0x49000000

# (tree, RAM start its comment derives)
TREES = [
    ("ram-usable-range", 0x43200000),
    ("ram-several-nodes", 0x42400000),
    ("ram-no-usable-node", 0x48000000),
]


def ram_start(ctx, name, start):
    tree, _ = shim.device_tree(ctx, name)
    args = shim.qemu_args(ctx, "virt", LOAD_ADDRESS, 0, 0xffffffff, shim.TREE_ADDRESS,
                          loads=[(ctx.image("test-small"), LOAD_ADDRESS),
                                 (tree, shim.TREE_ADDRESS)])
    run = harness.run_qemu(args)
    harness.check_kernel(ctx, run, "small", start + harness.KERNEL_TEXT_OFFSET, 0xffffffff,
                         shim.TREE_ADDRESS, PSR_SVC)


for name, start in TREES:
    add_case(name, ram_start, name, start)

if __name__ == "__main__":
    raise SystemExit(harness.main())
