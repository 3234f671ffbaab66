"""Launcher: the UEFI firmware (EDK2 for 32-bit ARM) on virt, starting an image as an EFI
application with QEMU's -kernel."""


UEFI_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"


def uefi_args(image, options=None, memory=512, initrd=None):
    """Arguments that start image as an EFI application on virt, with options as its load
    options; with initrd, the firmware offers that file as the initrd through LoadFile2 (and
    appends " initrd=initrd" to the load options)."""
    args = uefi_machine_args(memory) + ["-kernel", image]
    if options is not None:
        args += ["-append", options]
    if initrd is not None:
        args += ["-initrd", initrd]
    return args


def uefi_machine_args(memory=512):
    """The firmware on virt without an image: it boots from its disks, or runs its shell, which
    runs startup.nsh from the first FAT volume."""
    return ["-M", "virt", "-cpu", "cortex-a15", "-m", str(memory), "-bios", UEFI_CODE]
