#!/usr/bin/env python3
"""The start-up's relocation decision at its exact edges, and an image run at its link address.

The edges: the boot shim enters the small image on virt under a tree whose RAM begins at
0x40200000 (the image's own guess, 0x40000000, lies outside it), so the kernel goes to
0x40208000, and the image is placed so that
- the kernel lies exactly at the heap's end + 16 KiB, the room of the page directory: the image
  stays; 8 bytes higher (the kernel 8 bytes lower in relation to it), it moves itself.  There
  the caches are deferred, and the test compares kernel_address with its flag bit set;
- the decoded kernel ends exactly at got_fixup_entry (it may overwrite all that lies below): the
  image stays; 4 bytes lower (the kernel ending 4 bytes past it), it moves.
The decision shows in the calls of caches_clean_range, which QEMU logs with r0 and r1 in both
copies: the relocation's clean of the copy, then the kernel's clean in the copy; or only the
kernel's clean.  These placements leave the image 8- or 4-byte aligned, below the 4 KiB that
loaders must keep: in SVC mode nothing of the start-up depends on more.

load-at-link-address: the image at 0 (versatilepb's RAM starts there) with the kernel far above
it.  The load delta is 0: the loop that fixes the global offset table up never runs, and BSS,
filled with ones beforehand, is cleared all the same (else the heap would refuse the decoder and
the kernel would never start).
"""
import os

import harness
import shim
from harness import BOARD, KERNEL_TEXT_OFFSET, PAGE_DIR_SIZE, PSR_SVC, Image, add_case, check

RAM_START, RAM_SIZE = 0x40200000, 0x0fe00000
CMP_R5_R6 = 0xe1550006  # the fix-up loop's first instruction: cmp r5, r6


def kernel_above(image, kernel):
    """The load address that puts the kernel exactly at the heap's end + 16 KiB."""
    return kernel - PAGE_DIR_SIZE - harness.HEAP_SIZE - image["__stack_top"]


def kernel_below(image, kernel):
    """The load address at which the decoded kernel ends exactly at got_fixup_entry."""
    return kernel + image.kernel_size - image["got_fixup_entry"]


# (case, load address for (image, kernel address), whether the image moves itself)
EDGES = [
    ("kernel-at-heap-end-plus-16k", kernel_above, False),
    ("kernel-8-bytes-below-heap-end-plus-16k", lambda i, k: kernel_above(i, k) + 8, True),
    ("kernel-end-at-fixup-entry", kernel_below, False),
    ("kernel-end-4-bytes-past-fixup-entry", lambda i, k: kernel_below(i, k) - 4, True),
]


def relocation_edge(ctx, place, moves):
    image = Image(ctx, "small")
    kernel = RAM_START + KERNEL_TEXT_OFFSET
    load = place(image, kernel)
    check(image.relocates(load, kernel) == moves,
          f"{image.name} at {load:#x}, kernel at {kernel:#x}: the model says the image "
          f"{'stays' if moves else 'moves'}")
    tree = shim.memory_tree(ctx, RAM_START, RAM_SIZE)
    args = shim.qemu_args(ctx, "virt", load, 0, 0xffffffff, shim.TREE_ADDRESS,
                          loads=[(image.path, load), (tree, shim.TREE_ADDRESS)])
    clean = load + image["caches_clean_range"]
    offset = image.relocation_offset(load, kernel) if moves else 0
    run, hits = harness.traced_run(ctx, args, sorted({clean, clean + offset}), True)
    harness.check_kernel(ctx, run, "small", kernel, 0xffffffff, shim.TREE_ADDRESS, PSR_SVC)

    expected = [(clean + offset, kernel, kernel + image.kernel_size)]
    if moves:
        copy = ((load + image["restart_point"]) & ~31) + offset
        expected.insert(0, (clean, copy, load + image["__stack_top"] + offset))
    cleans = [(pc, regs["r0"], regs["r1"]) for pc, regs in hits]
    check(cleans == expected, f"cleans (pc, start, end) {[tuple(map(hex, c)) for c in cleans]}, "
          f"expected {[tuple(map(hex, c)) for c in expected]}", run)


def load_at_link_address(ctx):
    board, image = BOARD["versatilepb-arm926"], Image(ctx, "small")
    ram_start, tree_address, shim_address = 0x02000000, 0x07000000, 0x01000000
    kernel = ram_start + KERNEL_TEXT_OFFSET
    check(not image.relocates(0, kernel) and not image.deferred(0, kernel),
          f"{image.name} at 0, kernel at {kernel:#x}: expected neither a move nor a deferral")
    tree = shim.memory_tree(ctx, ram_start, 0x06000000)
    ones = os.path.join(ctx.tmp, "bss-ones.bin")
    with open(ones, "wb") as f:
        f.write(b"\xff" * (image["__bss_end"] - image["__bss_start"]))
    args = board.args + harness.boot_shim_args(
        ctx, shim_address, 0, 0, board.machine_type, tree_address,
        loads=[(image.path, 0), (tree, tree_address), (ones, image["__bss_start"])])
    (loop,) = image.instructions("got_fixup_entry", CMP_R5_R6)
    run, hits = harness.traced_run(ctx, args, [loop], False)
    harness.check_kernel(ctx, run, "small", kernel, board.machine_type, tree_address, PSR_SVC)
    check(not hits, f"the fix-up loop ran {len(hits)} times at load delta 0", run)


for name, place, moves in EDGES:
    add_case(name, relocation_edge, place, moves)
add_case("load-at-link-address", load_at_link_address)

if __name__ == "__main__":
    raise SystemExit(harness.main())
