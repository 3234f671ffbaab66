#!/usr/bin/env python3
"""HYP mode at kernel entry, on virt with the virtualization extensions (GICv2 and GICv3): an
image entered in HYP mode by QEMU's loader, by U-Boot's bootz or by the boot shim (which first
writes junk into the HYP registers) starts the kernel in HYP mode with HVBAR at the kernel-entry
vectors (of the relocated copy when the image moved), the HYP MMU and data cache off, and HYP
mode set up neutrally by the image's HYP stub.  The shim also calls the stub's routines one by
one, with the call codes and in the modes that the boot flow does not use."""
import harness
import shim
from harness import (FIRMWARE_TREE, HCPTR_RES1, HSCTLR_RES1, KERNELS, PSR_A, PSR_F, PSR_HYP,
                     PSR_I, PSR_MODE_MASK, UBOOT_LOAD_ADDRESS, add_case, check)

MACHINES = {"gic2": "virt,virtualization=on", "gic3": "virt,virtualization=on,gic-version=3"}
QEMU_LOAD_ADDRESS = harness.VIRT_RAM_START + harness.QEMU_LOADER_OFFSET
SHIM_LOAD_ADDRESS = 0x40400000
KERNEL_ADDRESS = harness.VIRT_RAM_START + harness.KERNEL_TEXT_OFFSET

SCTLR_CP15BEN = 1 << 5
SCTLR_CLEARED = (1 << 7) | (1 << 8) | (1 << 19) | (1 << 20)  # ITD, SED, WXN, UWXN
ICC_HSRE_SRE_ENABLE = (1 << 0) | (1 << 3)


def kernel_entry_vectors(ctx, kernel, load):
    """Run-time address of hyp_kernel_entry_vectors: in the image as loaded, or in its copy
    above the decoded kernel when it relocates itself."""
    image = harness.Image(ctx, kernel)
    vectors = load + image["hyp_kernel_entry_vectors"]
    if image.relocates(load, KERNEL_ADDRESS):
        vectors += image.relocation_offset(load, KERNEL_ADDRESS)
    return vectors


def check_hyp_entry(ctx, run, kernel, load, r1, r2, hpmn=None):
    """The kernel runs at the kernel address in HYP mode with A, I and F masked, HVBAR at the
    kernel-entry vectors, and the HYP registers as the stub sets them (HDCR keeps HPMN)."""
    report = harness.check_kernel(ctx, run, kernel, KERNEL_ADDRESS, r1, r2, PSR_HYP)
    cpsr = report["cpsr"]
    check(cpsr & (PSR_A | PSR_I | PSR_F) == PSR_A | PSR_I | PSR_F,
          f"cpsr {cpsr:#x}: an exception unmasked", run)
    hvbar = kernel_entry_vectors(ctx, kernel, load)
    harness.check_fields(run, report, dict(
        hvbar=hvbar, hsctlr=HSCTLR_RES1, hcr=0, hcptr=HCPTR_RES1, hstr=0,
        vpidr=report["midr"], vmpidr=report["mpidr"]))
    if hpmn is None:
        check(report["hdcr"] & ~0x1f == 0, f"hdcr {report['hdcr']:#x}: bits above HPMN", run)
    else:
        harness.check_fields(run, report, dict(hdcr=hpmn))
    sctlr = report["sctlr"]
    check(sctlr & SCTLR_CP15BEN and not sctlr & SCTLR_CLEARED,
          f"sctlr {sctlr:#x}: CP15BEN clear, or ITD, SED, WXN or UWXN set", run)
    return report


def check_interrupt_controller(run, report, gic):
    """With GICv3 the system-register interface is enabled for HYP mode and below and the HYP
    control register cleared; with GICv2 there is no such interface to touch."""
    if gic == "gic3":
        check(report.get("icc_hsre", 0) & ICC_HSRE_SRE_ENABLE == ICC_HSRE_SRE_ENABLE,
              f"icc_hsre {report.get('icc_hsre')}: SRE or Enable clear", run)
        harness.check_fields(run, report, dict(ich_hcr=0))
    else:
        check("icc_hsre" not in report, "a GICv2 machine reports a GICv3 interface", run)


def qemu_loader(ctx, gic, kernel):
    """QEMU's own loader enters the image in HYP mode."""
    image = f"test-{kernel}"
    harness.check_relocation_premise(ctx, kernel, QEMU_LOAD_ADDRESS, KERNEL_ADDRESS)
    run = harness.run_qemu(["-M", MACHINES[gic], "-cpu", "cortex-a15", "-m", str(shim.MEMORY),
                            "-kernel", ctx.image(image)])
    tree = 0x48000000  # where QEMU's loader puts the tree with 256 MiB of RAM
    report = check_hyp_entry(ctx, run, kernel, QEMU_LOAD_ADDRESS, 0xffffffff, tree)
    check_interrupt_controller(run, report, gic)


def shim_presets(ctx, gic, kernel):
    """The shim writes junk into every register the stub sets, then enters the image at its
    first byte in HYP mode: the kernel sees the stub's values, not the junk."""
    image = f"test-{kernel}"
    harness.check_relocation_premise(ctx, kernel, SHIM_LOAD_ADDRESS, KERNEL_ADDRESS)
    args = shim.qemu_args(ctx, MACHINES[gic], SHIM_LOAD_ADDRESS, 0xdeadbeef, 0x1234,
                          FIRMWARE_TREE, shim.PRESET_HYP,
                          loads=[(ctx.image(image), SHIM_LOAD_ADDRESS)])
    run = harness.run_qemu(args)
    before = shim.shim_hyp_registers(run)
    report = check_hyp_entry(ctx, run, kernel, SHIM_LOAD_ADDRESS, 0x1234,
                             FIRMWARE_TREE, hpmn=shim.PRESET_HDCR & 0x1f)
    for key in ("hcr", "hcptr", "hstr", "hdcr", "hsctlr", "sctlr", "vpidr", "vmpidr"):
        check(before[key] != report[key], f"{key}: the shim's junk {before[key]:#x} did not take "
              "or equals the expected value", run)
    check_interrupt_controller(run, report, gic)
    if gic == "gic3":
        check(before["ich_hcr"] != 0, "the shim's junk in ICH_HCR did not take", run)


def stub_calls(ctx, gic):
    """The shim calls the stub's routines as the boot flow never does: the set-up in SVC mode
    (nothing happens) and in HYP mode (only r4 and r7 change), a call with an unknown code, the
    restart request and the set-vectors request."""
    image = "test-small"
    load = 0x41000000

    def routine(name):
        return load + ctx.image_symbol(image, name)

    args = shim.qemu_args(ctx, MACHINES[gic], routine("hyp_stub_setup"),
                          routine("hyp_request_set_vectors"), routine("hyp_request_restart"), 0,
                          shim.STUB_CALLS, loads=[(ctx.image(image), load)])
    run = harness.run_qemu(args)
    run.ended_by_kernel()
    lines = [line for line in shim.shim_lines(run) if line.get("stub_calls") == "run"]
    check(len(lines) == 1, "no report of the stub calls", run)
    calls = lines[0]
    r4_r7 = (1 << 4) | (1 << 7)
    for key in ("svc_setup_changed", "hyp_setup_changed"):
        check(key in calls and not calls[key] & ~r4_r7,
              f"{key} = {calls.get(key)}: registers other than r4 and r7 changed", run)
    stub_vectors = routine("hyp_stub_vector_table")
    harness.check_fields(run, calls, dict(
        hyp_setup_hvbar=stub_vectors,
        bad_call_r0=0x0badca11, bad_call_changed=0, restart_hvbar=stub_vectors,
        set_vectors_r0=0, set_vectors_changed=0, set_vectors_hvbar=calls.get("shim_vectors")))
    check(calls["restart_cpsr"] & PSR_MODE_MASK == PSR_HYP,
          f"restart_cpsr {calls['restart_cpsr']:#x}: not in HYP mode", run)


def uboot_bootz(ctx, kernel):
    """U-Boot's bootz on virt with the virtualization extensions starts the image in HYP mode."""
    image = f"test-{kernel}"
    harness.check_relocation_premise(ctx, kernel, UBOOT_LOAD_ADDRESS, KERNEL_ADDRESS)
    bootcmd = f"setenv machid 0x4321; bootz {UBOOT_LOAD_ADDRESS:#x} - ${{fdtcontroladdr}}"
    run = harness.run_qemu(harness.uboot_args(ctx, ctx.image(image), bootcmd,
                                              machine=MACHINES["gic2"]))
    check_hyp_entry(ctx, run, kernel, UBOOT_LOAD_ADDRESS, 0x4321,
                    harness.uboot_tree_address(run))


for kernel in KERNELS:
    for gic in MACHINES:
        add_case(f"qemu-{gic}-{kernel}", qemu_loader, gic, kernel)
        add_case(f"shim-presets-{gic}-{kernel}", shim_presets, gic, kernel)
    add_case(f"uboot-bootz-{kernel}", uboot_bootz, kernel)
for gic in MACHINES:
    add_case(f"stub-calls-{gic}", stub_calls, gic)

if __name__ == "__main__":
    raise SystemExit(harness.main())
