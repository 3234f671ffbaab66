"""Launcher: the UEFI firmware (EDK2 for 32-bit ARM) on virt, starting an image as an EFI
application with QEMU's -kernel."""


UEFI_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"


def uefi_args(image, options=None, memory=512):
    """Arguments that start image as an EFI application on virt, with options as its load
    options."""
    args = ["-M", "virt", "-cpu", "cortex-a15", "-m", str(memory), "-bios", UEFI_CODE,
            "-kernel", image]
    if options is not None:
        args += ["-append", options]
    return args
