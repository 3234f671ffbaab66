"""Launcher: the UEFI firmware (EDK2 for 32-bit ARM) on virt, starting an image as an EFI
application with QEMU's -kernel, or from its shell's startup.nsh on a FAT volume."""
from .disks import disk_args, fat_disk
from .report import check


UEFI_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
# The UEFI firmware when it cannot start the image: it falls back to its built-in shell.
UEFI_SHELL = "UEFI Interactive Shell"
# What begins every line the EFI stub prints.
STUB_PREFIX = "EFI stub: "


def uefi_args(image, options=None, memory=512, initrd=None, machine="virt"):
    """Arguments that start image as an EFI application on virt, with options as its load
    options; with initrd, the firmware offers that file as the initrd through LoadFile2 (and
    appends " initrd=initrd" to the load options).  machine: virt with its options, e.g.
    "virt,highmem=off"."""
    args = uefi_machine_args(memory, machine) + ["-kernel", image]
    if options is not None:
        args += ["-append", options]
    if initrd is not None:
        args += ["-initrd", initrd]
    return args


def uefi_machine_args(memory=512, machine="virt", variables=None):
    """The firmware on virt without an image: it boots from its disks, or runs its shell, which
    runs startup.nsh from the first FAT volume.  With variables (the path of a copy of the
    firmware's variable store) the firmware runs from flash, its variables in flash unit 1,
    where they last from one run to the next."""
    machine_args = ["-M", machine, "-cpu", "cortex-a15", "-m", str(memory)]
    if variables is None:
        return machine_args + ["-bios", UEFI_CODE]
    return machine_args + [
        "-drive", f"if=pflash,unit=0,format=raw,readonly=on,file={UEFI_CODE}",
        "-drive", f"if=pflash,unit=1,format=raw,file={variables}"]


def uefi_shell_args(ctx, script, files=None, variables=None, image_name="kovra.efi"):
    """Arguments that have the firmware's shell run script (its lines ended by "\r\n") as
    startup.nsh from a FAT volume that holds the test image test-small as image_name and the
    files ({name on the volume: bytes}, as for fat_disk); variables as for
    uefi_machine_args."""
    with open(ctx.image("test-small"), "rb") as f:
        volume = {image_name: f.read(), "startup.nsh": script.encode(), **(files or {})}
    disk = fat_disk(ctx, volume)
    return uefi_machine_args(variables=variables) + disk_args(disk)


def stub_report(run, ended=True):
    """The report of a kernel that the EFI stub started (ended by the kernel itself, unless the
    harness ended a held run): only the stub writes "kovra,uefi-system-table" into the tree, so
    a report that carries it shows that the stub ran."""
    if ended:
        run.ended_by_kernel()
    report = run.report()
    check("systab" in report, "the tree in r2 has no kovra,uefi-system-table: not the stub's",
          run)
    return report


def stub_lines(run):
    """The lines the EFI stub printed, in order."""
    return [line for line in run.output.splitlines() if line.startswith(STUB_PREFIX)]
