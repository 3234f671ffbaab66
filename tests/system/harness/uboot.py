"""Launcher: U-Boot on virt with its whole environment in the second flash bank."""
import os
import re
import subprocess

from .loader import loader_args
from .report import check


UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
# Where the cases have the image for U-Boot: 4 MiB into virt's RAM.
UBOOT_LOAD_ADDRESS = 0x40400000


def uboot_args(ctx, image, bootcmd, machine="virt", cpu="cortex-a15", memory=512,
               load_address=UBOOT_LOAD_ADDRESS):
    """Arguments that boot U-Boot on virt with bootcmd as its whole environment command and the
    image (unless it is None) placed at load_address by QEMU's loader device."""
    env_txt = os.path.join(ctx.tmp, "env.txt")
    env_bin = os.path.join(ctx.tmp, "env.bin")
    with open(env_txt, "w") as f:
        f.write(f"bootdelay=0\nbootcmd={bootcmd}\n")
    subprocess.run(["mkenvimage", "-s", "0x40000", "-o", env_bin, env_txt], check=True)
    with open(env_bin, "r+b") as f:
        f.truncate(64 << 20)  # the size of virt's second flash bank
    return ["-M", machine, "-cpu", cpu, "-m", str(memory), "-bios", UBOOT,
            "-drive", f"if=pflash,unit=1,format=raw,file={env_bin}"] + \
        (loader_args([(image, load_address)]) if image else [])


def uboot_bootefi_args(ctx, image, options):
    """Arguments that have U-Boot start image from UBOOT_LOAD_ADDRESS as an EFI application
    (bootefi) with its own device tree, and options (unless None) as its boot arguments."""
    bootargs = f'setenv bootargs "{options}"; ' if options is not None else ""
    bootcmd = (f"{bootargs}bootefi {UBOOT_LOAD_ADDRESS:#x}:{os.path.getsize(image):#x} "
               "${fdtcontroladdr}")
    return uboot_args(ctx, image, bootcmd)


def uboot_tree_address(run):
    """Where U-Boot put the device tree: it copies the tree before it starts the image and
    says where to."""
    moved = re.findall(r"Loading Device Tree to ([0-9a-f]+)", run.output)
    check(len(moved) == 1, "U-Boot did not say where it put the device tree", run)
    return int(moved[0], 16)
