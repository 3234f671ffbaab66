"""The boot shim (tests/shim/shim.S) and what the cases that use it share.

The shim is the first code QEMU runs on virt: it puts the processor into an entry state that no
boot loader produces (user mode with a debug monitor, interrupts unmasked, the MMU on, junk in
the HYP registers) and continues at a chosen address with chosen r0..r2.  Its parameter block,
flags and preset values are read from tests/shim/shim.h.
"""
import os
import struct
import subprocess

import harness
from harness import check

SHIM_H = harness.read_defines(os.path.join(harness.REPOSITORY, "tests", "shim", "shim.h"))

SHIM_ADDRESS = 0x4f000000
PARAMS_OFFSET = SHIM_H["SHIM_PARAMS"]
SHIM_TAG = "KOVRA-SHIM"

# Flags of the parameter block.
USER, IRQS_ON, MMU_ON, PRESET_HYP, STUB_CALLS = (
    SHIM_H[name] for name in ("SHIM_USER", "SHIM_IRQS_ON", "SHIM_MMU_ON", "SHIM_PRESET_HYP",
                              "SHIM_STUB_CALLS"))
# What PRESET_HYP writes into HDCR (HPMN, bits 4..0, is 3), and the domain access value of the
# shim's own identity map (MMU_ON in SVC mode).
PRESET_HDCR = SHIM_H["PRESET_HDCR"]
SHIM_DACR = SHIM_H["SHIM_DACR"]

MEMORY = 256  # MiB: RAM from 0x40000000 to 0x50000000
# Where the cases put a tree of tests/fixtures.
TREE_ADDRESS = 0x4e000000

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")


def device_tree(ctx, name):
    """tests/fixtures/<name>.dts compiled with dtc: (path of the blob, its size)."""
    blob = os.path.join(ctx.tmp, name + ".dtb")
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", blob,
                    os.path.join(FIXTURES, name + ".dts")], check=True)
    return blob, os.path.getsize(blob)


def memory_tree(ctx, ram_start, ram_size, usable_start=None):
    """A device tree with one memory node of ram_size bytes from ram_start and, given
    usable_start, a usable range in /chosen from there to the end of that RAM: its path."""
    source = os.path.join(ctx.tmp, "memory.dts")
    blob = os.path.join(ctx.tmp, "memory.dtb")
    chosen = "" if usable_start is None else f"""
	chosen {{
		kovra,usable-memory-range = <{usable_start:#x} {ram_start + ram_size - usable_start:#x}>;
	}};"""
    with open(source, "w") as f:
        f.write(f"""/dts-v1/;
/ {{
	#address-cells = <1>;
	#size-cells = <1>;
	memory@{ram_start:x} {{
		device_type = "memory";
		reg = <{ram_start:#x} {ram_size:#x}>;
	}};{chosen}
}};
""")
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", blob, source], check=True)
    return blob


def qemu_args(ctx, machine, entry, r0, r1, r2, flags=0, loads=()):
    """QEMU arguments that start the shim on virt (machine = "virt" plus options), with the
    files of loads [(path, address)] placed raw."""
    params = os.path.join(ctx.tmp, "shim-params.bin")
    block = bytearray(SHIM_H["PARAM_FLAGS"] + 4)
    for field, value in (("PARAM_MAGIC", int.from_bytes(b"SHIM", "little")),
                         ("PARAM_ENTRY", entry), ("PARAM_R0", r0), ("PARAM_R1", r1),
                         ("PARAM_R2", r2), ("PARAM_FLAGS", flags)):
        struct.pack_into("<I", block, SHIM_H[field], value)
    with open(params, "wb") as f:
        f.write(block)
    shim = os.path.join(ctx.image_dir, "tests", "shim", "shim.bin")
    check(os.path.exists(shim), f"{shim} is missing: build the images first")
    return ["-M", machine, "-cpu", "cortex-a15", "-m", str(MEMORY)] + harness.loader_args(
        list(loads) + [(shim, SHIM_ADDRESS), (params, SHIM_ADDRESS + PARAMS_OFFSET)],
        SHIM_ADDRESS)


def shim_lines(run):
    """The fields of every line the shim wrote."""
    return [harness.parse_fields(line[len(SHIM_TAG):]) for line in run.output.splitlines()
            if line.startswith(SHIM_TAG + " ")]


def shim_hyp_registers(run):
    """The HYP registers as the shim hands them to the image (its "hyp_registers" line)."""
    lines = [line for line in shim_lines(run) if "hyp_registers" in line]
    check(len(lines) == 1, f"expected one hyp_registers line of the shim, found {len(lines)}", run)
    return lines[0]

