#!/usr/bin/env python3
"""Entry states that no boot loader produces, made by the boot shim on virt: user mode with a
debug monitor that answers the request to continue in SVC mode, and SVC mode with interrupts
unmasked.  Either way the kernel starts in SVC mode with IRQ and FIQ masked."""
import harness
import shim
from harness import (FIRMWARE_TREE, KERNELS, PSR_A, PSR_F, PSR_I, PSR_MODE_MASK, PSR_SVC,
                     PSR_USR, add_case, check)
from shim import IRQS_ON, USER

LOAD_ADDRESS = 0x40400000
KERNEL_ADDRESS = harness.VIRT_RAM_START + harness.KERNEL_TEXT_OFFSET  # RAM start: QEMU's tree


def enter(ctx, kernel, flags):
    image = f"test-{kernel}"
    args = shim.qemu_args(ctx, "virt", LOAD_ADDRESS, 0xdeadbeef, 0xffffffff,
                          FIRMWARE_TREE, flags, loads=[(ctx.image(image), LOAD_ADDRESS)])
    run = harness.run_qemu(args)
    report = harness.check_kernel(ctx, run, kernel, KERNEL_ADDRESS, 0xffffffff, FIRMWARE_TREE,
                                  PSR_SVC)
    cpsr = report["cpsr"]
    check(cpsr & (PSR_I | PSR_F) == PSR_I | PSR_F, f"cpsr {cpsr:#x}: IRQ or FIQ unmasked", run)
    return run, report


def user_mode(ctx, kernel):
    """The image asks the debug monitor once (also when it relocates itself and runs on in its
    copy), from user mode, and the kernel starts in SVC mode."""
    harness.check_relocation_premise(ctx, kernel, LOAD_ADDRESS, KERNEL_ADDRESS)
    run, _ = enter(ctx, kernel, USER)
    calls = [line for line in shim.shim_lines(run) if "monitor" in line]
    check(len(calls) == 1, f"{len(calls)} debug-monitor calls, expected one", run)
    check(calls[0]["monitor"] == "enter-svc", f"monitor call {calls[0]}", run)
    caller = calls[0]["caller_cpsr"]
    check(caller & PSR_MODE_MASK == PSR_USR, f"the call came from cpsr {caller:#x}", run)


def svc_interrupts_on(ctx):
    """Entered in SVC mode with A, I and F unmasked: IRQ and FIQ are masked on the way, the
    asynchronous-abort mask is left as it was."""
    run, report = enter(ctx, "small", IRQS_ON)
    check(not report["cpsr"] & PSR_A, f"cpsr {report['cpsr']:#x}: A set on the way", run)
    check(not shim.shim_lines(run), "the shim's debug monitor was called", run)


for kernel in KERNELS:
    add_case(f"user-mode-{kernel}", user_mode, kernel)
add_case("svc-interrupts-on", svc_interrupts_on)

if __name__ == "__main__":
    raise SystemExit(harness.main())
