"""The boot shim (tests/shim/shim.S) and what the cases that use it share.

The shim is the first code QEMU runs on virt: it puts the processor into an entry state that no
boot loader produces (user mode with a debug monitor, interrupts unmasked, the MMU on, junk in
the HYP registers) and continues at a chosen address with chosen r0..r2.  Its parameter block
and flags mirror tests/shim/shim.h.
"""
import os
import struct
import subprocess

import harness
from harness import check

SHIM_ADDRESS = 0x4f000000
PARAMS_OFFSET = 0xf00
SHIM_TAG = "KOVRA-SHIM"

# Flags of the parameter block.
USER, IRQS_ON, MMU_ON, PRESET_HYP, STUB_CALLS = 1, 2, 4, 8, 16
# What PRESET_HYP writes into HDCR: HPMN (bits 4..0) is 3.
PRESET_HDCR = 0x00000fe3

RAM_START = 0x40000000
MEMORY = 256  # MiB: RAM from 0x40000000 to 0x50000000
# Without -kernel, QEMU puts virt's own device tree at the start of RAM.
FIRMWARE_TREE = RAM_START
# Where the cases put a tree of tests/fixtures.
TREE_ADDRESS = 0x4e000000
KERNEL_TEXT_OFFSET = 0x8000

PSR_MODE_MASK, PSR_USR, PSR_SVC, PSR_HYP = 0x1f, 0x10, 0x13, 0x1a
PSR_A, PSR_I, PSR_F = 1 << 8, 1 << 7, 1 << 6
SCTLR_M, SCTLR_C = 1 << 0, 1 << 2
HSCTLR_M, HSCTLR_C, HSCTLR_TE = 1 << 0, 1 << 2, 1 << 30
# The bits of HSCTLR and HCPTR that read as one: the HYP stub writes them as one.
HSCTLR_RES1, HCPTR_RES1 = 0x30c50818, 0x000033ff

KERNELS = {"small": "test-kernel", "large": "test-kernel-large"}

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")


def device_tree(ctx, name):
    """tests/fixtures/<name>.dts compiled with dtc: (path of the blob, its size)."""
    blob = os.path.join(ctx.tmp, name + ".dtb")
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", blob,
                    os.path.join(FIXTURES, name + ".dts")], check=True)
    return blob, os.path.getsize(blob)


def qemu_args(ctx, machine, entry, r0, r1, r2, flags=0, loads=()):
    """QEMU arguments that start the shim on virt (machine = "virt" plus options), with the
    files of loads [(path, address)] placed raw."""
    params = os.path.join(ctx.tmp, "shim-params.bin")
    with open(params, "wb") as f:
        f.write(b"SHIM" + struct.pack("<5I", entry, r0, r1, r2, flags))
    shim = os.path.join(ctx.image_dir, "tests", "shim", "shim.bin")
    check(os.path.exists(shim), f"{shim} is missing: build the images first")
    args = ["-M", machine, "-cpu", "cortex-a15", "-m", str(MEMORY)]
    for path, address in list(loads) + [(shim, SHIM_ADDRESS),
                                         (params, SHIM_ADDRESS + PARAMS_OFFSET)]:
        args += ["-device", f"loader,file={path},addr={address:#x},force-raw=on"]
    return args + ["-device", f"loader,addr={SHIM_ADDRESS:#x},cpu-num=0"]


def shim_lines(run):
    """The fields of every line the shim wrote."""
    return [harness.parse_fields(line[len(SHIM_TAG):]) for line in run.output.splitlines()
            if line.startswith(SHIM_TAG + " ")]


def shim_hyp_registers(run):
    """The HYP registers as the shim hands them to the image (its "hyp_registers" line)."""
    lines = [line for line in shim_lines(run) if "hyp_registers" in line]
    check(len(lines) == 1, f"expected one hyp_registers line of the shim, found {len(lines)}", run)
    return lines[0]


def check_kernel(ctx, run, kernel, load, r1, r2, mode):
    """The test kernel ran from load in mode with r0 = 0, r1 and r2 as given, its image intact,
    the MMU and the data cache off (the HYP ones too in HYP mode); then it ended the run."""
    run.ended_by_kernel()
    report = run.report()
    facts = ctx.kernel_facts(KERNELS[kernel])
    harness.check_fields(run, report, dict(r0=0, r1=r1, r2=r2, load=load,
                                           size=facts["size"], crc=facts["crc"]))
    cpsr = report["cpsr"]
    check(cpsr & PSR_MODE_MASK == mode, f"cpsr {cpsr:#x}: mode, expected {mode:#x}", run)
    check(not report["sctlr"] & (SCTLR_M | SCTLR_C),
          f"sctlr {report['sctlr']:#x}: MMU or data cache on", run)
    if mode == PSR_HYP:
        check(not report["hsctlr"] & (HSCTLR_M | HSCTLR_C),
              f"hsctlr {report['hsctlr']:#x}: HYP MMU or data cache on", run)
    return report


def relocates(ctx, image, kernel, load, kernel_address):
    """Whether the image moves itself: the decoded kernel would reach over the code that the
    running image still needs (from got_fixup_entry on)."""
    decoded_end = kernel_address + ctx.kernel_facts(KERNELS[kernel])["size"]
    return decoded_end > load + ctx.image_symbol(image, "got_fixup_entry")


def kernel_entry_vectors(ctx, image, kernel, load, kernel_address):
    """Run-time address of hyp_kernel_entry_vectors: in the image as loaded, or in its copy
    above the decoded kernel when it relocates itself."""
    vectors = ctx.image_symbol(image, "hyp_kernel_entry_vectors")
    if not relocates(ctx, image, kernel, load, kernel_address):
        return load + vectors
    size = ctx.kernel_facts(KERNELS[kernel])["size"]
    headroom = ctx.image_symbol(image, "__relocation_copy_headroom")
    source = ctx.image_symbol(image, "restart_point") & ~31
    target = (kernel_address + size + headroom) & ~0xff
    return target + vectors - source
