#!/usr/bin/env python3
"""The decompressor's EFI entry, called by the boot shim as the EFI stub calls it after the
firmware's boot services are gone: in SVC or HYP mode, with the MMU on or off.  Each mode case
decodes to the given kernel address and starts the kernel in the mode the entry's table gives,
with r0 = 0, r1 = 0xffffffff and r2 = the tree, the MMU and data cache off."""
import harness
import shim
from harness import add_case, check
from shim import HCPTR_RES1, MMU_ON, PRESET_HYP, PSR_HYP, PSR_SVC

IMAGE_ADDRESS = 0x41000000
KERNEL_ADDRESS = 0x40200000 + shim.KERNEL_TEXT_OFFSET  # a kernel base on a 2 MiB boundary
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
    tree, tree_size = shim.device_tree(ctx, "ram-several-nodes")  # the entry reads no tree
    entry = IMAGE_ADDRESS + ctx.image_symbol(image, "efi_enter_decompressor")
    args = shim.qemu_args(ctx, machine, entry, KERNEL_ADDRESS, shim.TREE_ADDRESS, tree_size,
                          flags, loads=[(ctx.image(image), IMAGE_ADDRESS),
                                        (tree, shim.TREE_ADDRESS)])
    run = harness.run_qemu(args)
    report = shim.check_kernel(ctx, run, "small", KERNEL_ADDRESS, 0xffffffff,
                               shim.TREE_ADDRESS, mode)

    pgdir = report["pgdir"]
    if builds_page_directory:
        check(pgdir != NO_PAGE_DIRECTORY, "no page directory below the kernel address", run)
    else:
        check(pgdir == NO_PAGE_DIRECTORY,
              f"the firmware's mapping was replaced: page directory {pgdir!r}", run)

    if mode == PSR_HYP:
        vectors = IMAGE_ADDRESS + ctx.image_symbol(image, "hyp_kernel_entry_vectors")
        harness.check_fields(run, report, dict(hvbar=vectors))
        check(not report["hsctlr"] & shim.HSCTLR_TE,
              f"hsctlr {report['hsctlr']:#x}: HYP exceptions in Thumb state", run)
        before = shim.shim_hyp_registers(run)
        if flags & MMU_ON:
            # The HYP stub is not installed: the registers stay as the firmware left them.
            harness.check_fields(run, report, {key: before[key] for key in HYP_REGISTERS})
        else:
            harness.check_fields(run, report, dict(
                hcr=0, hcptr=HCPTR_RES1, hstr=0, hdcr=shim.PRESET_HDCR & 0x1f,
                vpidr=report["midr"], vmpidr=report["mpidr"]))


for name, machine, flags, mode, builds in MODES:
    add_case(name, efi_entry, machine, flags, mode, builds)

if __name__ == "__main__":
    raise SystemExit(harness.main())
