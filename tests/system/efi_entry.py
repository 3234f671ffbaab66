#!/usr/bin/env python3
"""The decompressor's EFI entry, called by the boot shim as the EFI stub calls it after the
firmware's boot services are gone: in SVC or HYP mode, with the MMU on or off.  Each mode case
decodes to the given kernel address and starts the kernel in the mode the entry's table gives,
with r0 = 0, r1 = 0xffffffff and r2 = the tree, the MMU and data cache off.  On the way the
entry has the caches cleaned over its own code stretch and over the whole tree."""
import harness
import shim
from harness import (DACR_V7_ENABLE, HCPTR_RES1, HSCTLR_CP15BEN, HSCTLR_TE, PSR_HYP, PSR_SVC,
                     add_case, check)
from shim import MMU_ON, PRESET_HYP

IMAGE_ADDRESS = 0x41000000
KERNEL_ADDRESS = 0x40200000 + harness.KERNEL_TEXT_OFFSET  # a kernel base on a 2 MiB boundary
# The page-directory summary of 16 KiB that nobody wrote (QEMU's RAM starts out zero).
NO_PAGE_DIRECTORY = "000-fff=00000000"

HYP_REGISTERS = ("hcr", "hcptr", "hstr", "hdcr", "vpidr", "vmpidr")

# (case, machine, shim flags, mode the kernel starts in, page directory built by the image)
MODES = [
    ("svc-mmu-off", "virt", 0, PSR_SVC, True),
    ("svc-mmu-on", "virt", MMU_ON, PSR_SVC, False),
    ("hyp-mmu-off", "virt,virtualization=on", PRESET_HYP, PSR_HYP, True),
    ("hyp-mmu-on", "virt,virtualization=on", PRESET_HYP | MMU_ON, PSR_HYP, False),
]


def efi_entry(ctx, machine, flags, mode, builds_page_directory):
    image = "test-small"

    def address(symbol):
        return IMAGE_ADDRESS + ctx.image_symbol(image, symbol)

    tree, tree_size = shim.device_tree(ctx, "ram-several-nodes")  # the entry reads no tree
    args = shim.qemu_args(ctx, machine, address("efi_enter_decompressor"), KERNEL_ADDRESS,
                          shim.TREE_ADDRESS, tree_size, flags,
                          loads=[(ctx.image(image), IMAGE_ADDRESS), (tree, shim.TREE_ADDRESS)])
    run, hits = harness.traced_run(ctx, args, [address("caches_clean_range")], True)
    report = harness.check_kernel(ctx, run, "small", KERNEL_ADDRESS, 0xffffffff,
                                  shim.TREE_ADDRESS, mode)

    # QEMU models no caches; what can be seen is what the entry asks to be cleaned: the code
    # from the cache dispatcher to its own end, then the whole tree (the start-up's clean of
    # the kernel follows).
    expected = [(address("cpu_cache_dispatch"), address("efi_enter_decompressor_end")),
                (shim.TREE_ADDRESS, shim.TREE_ADDRESS + tree_size)]
    cleans = [(regs["r0"], regs["r1"]) for _, regs in hits]
    check(cleans[:2] == expected, f"cleaned ranges {[tuple(map(hex, c)) for c in cleans]}, "
          f"expected first {[tuple(map(hex, c)) for c in expected]}", run)

    pgdir = report["pgdir"]
    if builds_page_directory:
        check(pgdir != NO_PAGE_DIRECTORY, "no page directory below the kernel address", run)
        harness.check_fields(run, report, dict(dacr=DACR_V7_ENABLE))
    else:
        check(pgdir == NO_PAGE_DIRECTORY,
              f"the firmware's mapping was replaced: page directory {pgdir!r}", run)
        if mode == PSR_SVC:
            harness.check_fields(run, report, dict(dacr=shim.SHIM_DACR))

    if mode == PSR_HYP:
        vectors = IMAGE_ADDRESS + ctx.image_symbol(image, "hyp_kernel_entry_vectors")
        harness.check_fields(run, report, dict(hvbar=vectors))
        check(not report["hsctlr"] & HSCTLR_TE,
              f"hsctlr {report['hsctlr']:#x}: HYP exceptions in Thumb state", run)
        before = shim.shim_hyp_registers(run)
        if flags & MMU_ON:
            # The HYP stub is not installed: the registers stay as the firmware left them.
            harness.check_fields(run, report, {key: before[key] for key in HYP_REGISTERS})
            # The shim leaves the CP15 barrier operations disabled in HYP mode, as firmware
            # may; the cache routines that run in HYP mode need them.
            check(report["hsctlr"] & HSCTLR_CP15BEN,
                  f"hsctlr {report['hsctlr']:#x}: CP15 barriers left disabled in HYP mode", run)
        else:
            harness.check_fields(run, report, dict(
                hcr=0, hcptr=HCPTR_RES1, hstr=0, hdcr=shim.PRESET_HDCR & 0x1f,
                vpidr=report["midr"], vmpidr=report["mpidr"]))


for name, machine, flags, mode, builds in MODES:
    add_case(name, efi_entry, machine, flags, mode, builds)

if __name__ == "__main__":
    raise SystemExit(harness.main())
