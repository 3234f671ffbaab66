"""FAT disks for the firmwares: a bare FAT volume (the UEFI firmware reads it as fs0:) or one
FAT partition on an MBR disk (U-Boot's "virtio 0:1"), with the files a case puts on it, attached
as a virtio block device."""
import os
import subprocess

DISK_BYTES = 32 << 20
PARTITION_START = 1 << 20


def fat_disk(ctx, files, partitioned=False, name="disk.img"):
    """A disk image in ctx.tmp holding files ({name on the volume: bytes}; a name with '/' puts
    the file in that folder, made as needed); returns its path."""
    path = os.path.join(ctx.tmp, name)
    if os.path.exists(path):
        os.remove(path)
    if partitioned:
        with open(path, "wb") as f:
            f.truncate(DISK_BYTES)
        subprocess.run(["sfdisk", "-q", path], input=b"start=2048, type=c\n", check=True)
        subprocess.run(["mkfs.vfat", "--offset", str(PARTITION_START // 512), path,
                        str((DISK_BYTES - PARTITION_START) // 1024)],
                       check=True, stdout=subprocess.DEVNULL)
        volume = f"{path}@@{PARTITION_START}"
    else:
        subprocess.run(["mkfs.vfat", "-C", path, str(DISK_BYTES // 1024)], check=True,
                       stdout=subprocess.DEVNULL)
        volume = path
    folders = set()
    for target, data in files.items():
        parts = target.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            folder = "/".join(parts[:depth])
            if folder not in folders:
                subprocess.run(["mmd", "-i", volume, "::/" + folder], check=True)
                folders.add(folder)
        source = os.path.join(ctx.tmp, "disk-file")
        with open(source, "wb") as f:
            f.write(data)
        subprocess.run(["mcopy", "-i", volume, source, "::/" + target], check=True)
    return path


def disk_args(path):
    """Arguments that attach the disk image at path as a virtio block device."""
    return ["-drive", f"if=none,format=raw,file={path},id=disk0",
            "-device", "virtio-blk-device,drive=disk0"]
