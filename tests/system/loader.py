#!/usr/bin/env python3
"""The boot-loader road on virt: the image booted by QEMU's loader, by U-Boot's bootz and by a
boot shim at offset 0 and 0x20, and an image whose payload is damaged."""
import harness
from harness import (FIRMWARE_TREE, KERNELS, PSR_F, PSR_I, PSR_SVC, PSR_T, UBOOT_LOAD_ADDRESS,
                     add_case, check)

KERNEL_ADDRESS = harness.VIRT_RAM_START + harness.KERNEL_TEXT_OFFSET
QEMU_LOAD_ADDRESS = harness.VIRT_RAM_START + harness.QEMU_LOADER_OFFSET
SHIM_ADDRESS = 0x40300000


def virt(cpu="cortex-a15"):
    return harness.BOARD[f"virt-{cpu}"].args


def check_kernel_entry(ctx, run, kernel, machine_type, tree):
    """The test kernel ran at the kernel address in SVC mode with IRQ and FIQ masked, MMU and
    data cache off, r0 = 0, r1 and r2 as given, its image intact; then it ended the run."""
    report = harness.check_kernel(ctx, run, kernel, KERNEL_ADDRESS, machine_type, tree, PSR_SVC)
    cpsr = report["cpsr"]
    check(cpsr & (PSR_I | PSR_F) == PSR_I | PSR_F, f"cpsr {cpsr:#x}: IRQ or FIQ unmasked", run)
    check(not cpsr & PSR_T, f"cpsr {cpsr:#x}: Thumb state", run)
    return report


def check_silent(run):
    """The image users get prints nothing: the serial line carries the report alone."""
    other = [line for line in run.output.splitlines()
             if line and not line.startswith(harness.REPORT_TAG)]
    check(not other, f"unexpected output from the silent image: {other!r}", run)


def tree_address_from_qemu(ctx, cpu):
    """The device-tree address QEMU's loader hands over: the test kernel booted directly."""
    run = harness.run_qemu(virt(cpu) + ["-kernel", ctx.kernel("test-kernel")])
    run.ended_by_kernel()
    return run.report()["r2"]


def qemu_loader(ctx, cpu, kernel):
    image = f"test-{kernel}"
    harness.check_relocation_premise(ctx, kernel, QEMU_LOAD_ADDRESS, KERNEL_ADDRESS)
    run = harness.run_qemu(virt(cpu) + ["-kernel", ctx.image(image)])
    check_kernel_entry(ctx, run, kernel, 0xffffffff, tree_address_from_qemu(ctx, cpu))
    check_silent(run)


def decompressor_messages(ctx, kernel):
    run = harness.run_qemu(virt() + ["-kernel", ctx.image(f"test-{kernel}-uart")])
    check_kernel_entry(ctx, run, kernel, 0xffffffff, tree_address_from_qemu(ctx, "cortex-a15"))
    expected = "Uncompressing Kovra... done, booting the kernel.\n" + harness.REPORT_TAG + " "
    check(run.output.startswith(expected), f"output does not begin with {expected!r}", run)


def uboot_bootz(ctx, kernel):
    image = f"test-{kernel}"
    harness.check_relocation_premise(ctx, kernel, UBOOT_LOAD_ADDRESS, KERNEL_ADDRESS)
    bootcmd = f"bootz {UBOOT_LOAD_ADDRESS:#x} - ${{fdtcontroladdr}}"
    run = harness.run_qemu(harness.uboot_args(ctx, ctx.image(image), bootcmd))
    check_kernel_entry(ctx, run, kernel, 0, harness.uboot_tree_address(run))


def entry_offsets(ctx, kernel):
    """A boot loader may enter at offset 0 or 0x20: both reach the kernel with the same
    report.  The shim passes r0 = 0xdeadbeef, which the image must not hand on."""
    image = ctx.image(f"test-{kernel}")
    reports = []
    for offset in (0, 0x20):
        run = harness.run_qemu(virt() + harness.boot_shim_args(
            ctx, SHIM_ADDRESS, UBOOT_LOAD_ADDRESS + offset, 0xdeadbeef, 0xffffffff,
            FIRMWARE_TREE, loads=[(image, UBOOT_LOAD_ADDRESS)]))
        reports.append(check_kernel_entry(ctx, run, kernel, 0xffffffff, FIRMWARE_TREE))
    check(reports[0] == reports[1], f"entry at 0: {reports[0]}\nentry at 0x20: {reports[1]}")


def kernel_bss_recorded(ctx, kernel):
    """The image's "KLSZ" record carries the kernel's BSS size, as the kernel build gave it."""
    with open(ctx.image(f"test-{kernel}"), "rb") as f:
        data = f.read()

    def word(offset):
        return int.from_bytes(data[offset:offset + 4], "little")

    table = word(0x38)
    check(word(table + 4) == int.from_bytes(b"KLSZ", "little"), "no KLSZ record first")
    bss = ctx.kernel_facts(KERNELS[kernel])["bss"]
    check(word(table + 12) == bss, f"kernel_bss_size {word(table + 12):#x}, expected {bss:#x}")


def corrupt_payload(ctx):
    """One flipped byte in the stream: the decoder reports it and the image halts; the kernel
    never runs.  The run does not end by itself: it is stopped on the halt message."""
    run = harness.run_qemu(virt() + ["-kernel", ctx.image("test-corrupt-uart")],
                           timeout=20, stop_marker="System halted", settle=0.5)
    check(run.stopped_on_marker, "the run did not reach the halt message", run)
    check(not run.reports, "the kernel ran", run)
    expected = ("Uncompressing Kovra..." "\n\n" "XZ-compressed data is corrupt"
                "\n\n -- System halted")
    check(run.output == expected, f"output differs from {expected!r}", run)
    check(run.raw.decode("latin-1") == expected.replace("\n", "\r\n"),
          "every line feed should follow a carriage return", run)


for cpu in ("cortex-a15", "cortex-a7"):
    for kernel in KERNELS:
        add_case(f"qemu-{cpu}-{kernel}", qemu_loader, cpu, kernel)
for kernel in KERNELS:
    add_case(f"messages-{kernel}", decompressor_messages, kernel)
    add_case(f"uboot-bootz-{kernel}", uboot_bootz, kernel)
    add_case(f"entry-offsets-{kernel}", entry_offsets, kernel)
    add_case(f"kernel-bss-{kernel}", kernel_bss_recorded, kernel)
add_case("corrupt-payload", corrupt_payload)

if __name__ == "__main__":
    raise SystemExit(harness.main())
