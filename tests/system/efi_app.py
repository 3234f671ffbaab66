#!/usr/bin/env python3
"""The image as an EFI application: started by the UEFI firmware (AAVMF32, `-kernel`) and by
U-Boot's `bootefi`, it prepares the kernel's world, leaves boot services and enters the
decompressor, which boots the test kernel.  The kernel reports the registers it received and
what the UEFI road handed it: the device tree's "/chosen" properties, the memory map they point
at with its runtime regions, and the configuration tables of the system table.

Only the stub writes "kovra,uefi-system-table" into the tree, so a report that carries it shows
that the stub ran.  Every run also has a TPM 2.0 (swtpm): the stub measures the load options into
PCR 9, which neither firmware does itself."""
import hashlib
import os
import random
import subprocess
import sys
import zlib

import harness
import shim
from harness import (STUB_PREFIX, UEFI_SHELL, add_case, check, check_fields, stub_lines,
                     stub_report)

sys.path.insert(0, shim.FIXTURES)
import tree_faults  # noqa: E402

ANNOUNCEMENT = STUB_PREFIX + "Booting Kovra Kernel..."

UEFI_MACHINE_TYPE = 0xffffffff
SECTION = 2 << 20
RUNTIME_VIRTUAL_BASE = 0x20000000
GRANULE = 0x10000
MEMORY_MAP_HEADER = 24
# The stride each firmware gives its memory descriptors.
DESCRIPTOR_SIZE = {"uefi": 48, "uboot": 40}


def with_tpm(ctx, args, **run_options):
    """Runs QEMU with args and a fresh TPM; the run's pcr9 lists the SHA-256 digests extended
    into PCR 9."""
    with harness.swtpm(ctx) as (tpm_args, log):
        run = harness.run_qemu(args + tpm_args, **run_options)
    run.pcr9 = harness.pcr_sha256_digests(log, harness.PCR_KERNEL_DATA)
    return run


def uefi_kernel(ctx, options, image=None):
    args = harness.uefi_args(image or ctx.image("test-small"), options)
    return with_tpm(ctx, args, timeout=60, stop_marker=UEFI_SHELL, settle=0.1)


def uboot_bootefi(ctx, options, image=None):
    args = harness.uboot_bootefi_args(ctx, image or ctx.image("test-small"), options)
    return with_tpm(ctx, args, timeout=30)


LOADERS = {"uefi": uefi_kernel, "uboot": uboot_bootefi}


def options_measured(run, options):
    """Whether PCR 9 received the stub's measurement of the load options."""
    return harness.load_options_digest(options) in run.pcr9


def runtime_regions(report):
    """[(physical, virtual, pages)] of the runtime regions the kernel found in the map."""
    regions = []
    for item in report.get("runtime", "").split():
        physical, virtual, pages = (int(field, 16) for field in item.split(":"))
        regions.append((physical, virtual, pages))
    return regions


def booted(ctx, run, loader, options, kernel="small"):
    """The test kernel ran, handed over as the UEFI road must: r0 = 0, r1 = 0xffffffff, SVC
    mode, the MMU and the data cache off, its image intact 0x8000 past a 2 MiB boundary; the
    tree in r2 is the stub's, with "bootargs" equal to the load options, no memory reservations,
    the memory-map properties pointing 24 bytes into the installed memory-map table, and the
    memory-reservation and CPU-state tables present.  Returns the report."""
    report = stub_report(run)
    facts = ctx.kernel_facts(harness.KERNELS[kernel])
    check_fields(run, report, dict(r0=0, r1=UEFI_MACHINE_TYPE, size=facts["size"],
                                   crc=facts["crc"], rsvmap=0, mmap_desc_ver=1,
                                   mmap_desc_size=DESCRIPTOR_SIZE[loader]))
    check(report["load"] % SECTION == harness.KERNEL_TEXT_OFFSET,
          f"kernel at {report['load']:#x}: not 0x8000 past a 2 MiB boundary", run)
    check(report["cpsr"] & harness.PSR_MODE_MASK == harness.PSR_SVC,
          f"cpsr {report['cpsr']:#x}: not SVC mode", run)
    check(not report["sctlr"] & (harness.SCTLR_M | harness.SCTLR_C),
          f"sctlr {report['sctlr']:#x}: MMU or data cache on", run)
    check(report.get("bootargs") == (options or None),
          f"bootargs {report.get('bootargs')!r}, expected {options!r}", run)
    check(report["mmap_table"] != 0, "no memory-map table among the configuration tables", run)
    check(report["mmap"] == report["mmap_table"] + MEMORY_MAP_HEADER,
          f"kovra,uefi-mmap-start {report['mmap']:#x} is not 24 bytes into the memory-map "
          f"table at {report['mmap_table']:#x}", run)
    check(report["mmap_size"] % report["mmap_desc_size"] == 0 and report["mmap_size"],
          f"memory map of {report['mmap_size']:#x} bytes", run)
    check(report["memreserve_table"] != 0, "no memory-reservation table", run)
    check(report["cpu_state_table"] != 0, "no CPU-state table", run)
    for field in ("cpu_entry_cpsr", "cpu_exit_cpsr"):
        check(report[field] & harness.PSR_MODE_MASK == harness.PSR_SVC,
              f"{field} {report[field]:#x}: not SVC mode", run)
    if options is not None:
        check(options_measured(run, options), "PCR 9 never received the measurement of the "
              f"load options {options!r}", run)
    return report


def check_virtual_map(run, report):
    """Runtime regions mapped from 512 MiB in map order, each at its offset in a 64 KiB
    granule (a whole 2 MiB section on a 2 MiB boundary), none overlapping."""
    regions = runtime_regions(report)
    check(regions, "no runtime regions in the memory map", run)
    end = RUNTIME_VIRTUAL_BASE
    for physical, virtual, pages in regions:
        size = pages * 0x1000 + physical % GRANULE
        alignment = SECTION if physical % SECTION == 0 and size >= SECTION else GRANULE
        base = -(-end // alignment) * alignment
        check(virtual == base + physical % GRANULE,
              f"runtime region {physical:#x} at virtual {virtual:#x}, expected "
              f"{base + physical % GRANULE:#x}", run)
        end = base + size


def virtual_map(ctx, loader):
    options = "console=ttyAMA0 root=/dev/vda"
    run = LOADERS[loader](ctx, options)
    report = booted(ctx, run, loader, options)
    check_virtual_map(run, report)
    check(stub_lines(run)[0] == ANNOUNCEMENT and
          STUB_PREFIX + "Exiting boot services..." in stub_lines(run),
          f"stub messages {stub_lines(run)!r}", run)


def no_virtual_map(ctx, loader):
    """"efi=novamap": the runtime regions keep their physical addresses."""
    options = "efi=novamap"
    run = LOADERS[loader](ctx, options)
    report = booted(ctx, run, loader, options)
    regions = runtime_regions(report)
    check(regions, "no runtime regions in the memory map", run)
    for physical, virtual, _ in regions:
        check(virtual == physical, f"runtime region {physical:#x} at virtual {virtual:#x}", run)


def large_kernel(ctx, loader):
    """A kernel of several MiB decodes into the room the stub kept."""
    options = "console=ttyAMA0"
    run = LOADERS[loader](ctx, options, ctx.image("test-large"))
    report = booted(ctx, run, loader, options, kernel="large")
    check_virtual_map(run, report)


def default_level(ctx, loader, options):
    """The default level (and levels that include information) prints the announcement
    first, then the boot goes on to the kernel."""
    run = LOADERS[loader](ctx, options)
    booted(ctx, run, loader, options)
    check(stub_lines(run)[:1] == [ANNOUNCEMENT],
          f"expected {ANNOUNCEMENT!r} first from the stub, got {stub_lines(run)!r}", run)
    check(run.output.index(ANNOUNCEMENT) < run.output.index(harness.REPORT_TAG),
          "the announcement came after the kernel's report", run)


def silent(ctx, loader, options):
    """"quiet" (or a later "quiet" after "efi=debug"): no stub message at all, and the
    kernel still boots with the stub's tree."""
    run = LOADERS[loader](ctx, options)
    booted(ctx, run, loader, options)
    check(not stub_lines(run), f"the stub printed {stub_lines(run)!r}", run)


def quiet_after_long_line(ctx, loader):
    """A command line over 1023 bytes is cut with an error message (printed before the options
    are read); "quiet" from the cut line hides everything else, and the kernel gets the cut
    line."""
    options = "quiet " + "x" * 1100
    run = LOADERS[loader](ctx, options)
    run.ended_by_kernel()
    report = run.report()
    check(report.get("bootargs") == "quiet", f"bootargs {report.get('bootargs')!r}", run)
    check(options_measured(run, options), "the load options were not measured", run)
    expected = STUB_PREFIX + "ERROR: Command line is too long: truncated to 5 bytes"
    check(stub_lines(run) == [expected], f"expected only {expected!r}, got {stub_lines(run)!r}",
          run)


def broken_image_is_not_measured(ctx):
    """The evidence needs the stub: a copy of the image whose PE signature is broken cannot be
    started as an application, and PCR 9 then never receives the options' measurement, nor
    does any kernel report."""
    with open(ctx.image("test-small"), "rb") as f:
        data = bytearray(f.read())
    pe = int.from_bytes(data[0x3c:0x40], "little")
    check(data[pe:pe + 4] == b"PE\0\0", "no PE signature where the header points")
    data[pe + 1] = ord("X")
    broken = os.path.join(ctx.tmp, "broken-pe.img")
    with open(broken, "wb") as f:
        f.write(data)
    run = uefi_kernel(ctx, "quiet", broken)
    check(run.pcr9 is not None and not options_measured(run, "quiet"),
          "PCR 9 received the options' measurement from an image that cannot start", run)
    check(ANNOUNCEMENT not in run.output and not run.reports,
          "the broken image started", run)


# ---- The initrd and "dtb=" files ----------------------------------------------------------------

INITRD_LOADFILE2 = STUB_PREFIX + "Loaded initrd from KOVRA_EFI_INITRD_MEDIA_GUID device path"
INITRD_MEASURED = STUB_PREFIX + "Measured initrd data into PCR 9"
INITRD_FILES = STUB_PREFIX + "Loaded initrd from command line option"
DTB_FILES = STUB_PREFIX + "Using DTB from command line"
INITRD_REACH = 512 << 20
PAGE = 0x1000


def file_bytes(seed, size):
    return random.Random(seed).randbytes(size)


def check_initrd(run, report, expected):
    """The kernel found the initrd table, and the bytes it points at are expected; they lie in
    pages below the kernel's address rounded down to 4 MiB plus 512 MiB."""
    check(report.get("initrd_table", 0) != 0, "no initrd table among the configuration tables",
          run)
    check_fields(run, report, dict(initrd_size=len(expected),
                                   initrd_crc=zlib.crc32(expected)))
    limit = min((report["load"] & ~0x3fffff) + INITRD_REACH, 1 << 32)
    end = report["initrd_base"] + -(-len(expected) // PAGE) * PAGE
    check(report["initrd_base"] % PAGE == 0 and end <= limit,
          f"initrd at {report['initrd_base']:#x}, {len(expected):#x} bytes: not in pages below "
          f"{limit:#x}", run)


def sha256_in_pcr9(run, data):
    return hashlib.sha256(data).digest() in run.pcr9


def uefi_with_initrd(ctx, options, initrd):
    """The UEFI firmware with `-kernel` and `-initrd` (the bytes initrd in a file)."""
    path = os.path.join(ctx.tmp, "initrd.img")
    with open(path, "wb") as f:
        f.write(initrd)
    args = harness.uefi_args(ctx.image("test-small"), options, initrd=path)
    return with_tpm(ctx, args, timeout=60, stop_marker=UEFI_SHELL, settle=0.1)


def initrd_through_loadfile2(ctx):
    """`-initrd`: the firmware offers the file through LoadFile2 on the vendor media path; the
    stub loads it, measures it into PCR 9 and announces it, and the kernel's event log holds the
    measurements of the load options and of the initrd.  The " initrd=initrd" that the firmware
    appends names no file: it is never looked at."""
    initrd = file_bytes(1, 70000)
    options = "console=ttyAMA0"
    run = uefi_with_initrd(ctx, options, initrd)
    report = booted(ctx, run, "uefi", options + " initrd=initrd")
    check_initrd(run, report, initrd)
    lines = stub_lines(run)
    check(INITRD_LOADFILE2 in lines and INITRD_MEASURED in lines and INITRD_FILES not in lines,
          f"stub messages {lines!r}", run)
    initrd_digest = hashlib.sha256(initrd).digest()
    options_digest = harness.load_options_digest(options + " initrd=initrd")
    check(initrd_digest in run.pcr9, "PCR 9 never received the initrd's SHA-256", run)
    # The kernel's event log holds both measurements: the load options' in the copy the stub
    # made, the initrd's (measured after the copy) among the firmware's final events.
    copied = harness.reported_digests(report, "tpm_pcr9")
    final = harness.reported_digests(report, "tpm_final_pcr9")
    check(options_digest in copied and initrd_digest in final,
          f"the kernel's event log has the PCR 9 digests {report.get('tpm_pcr9')!r} and "
          f"{report.get('tpm_final_pcr9')!r} among the final events", run)


def no_initrd(ctx):
    """"noinitrd": the firmware's initrd is neither loaded nor measured, and the kernel finds no
    table."""
    initrd = file_bytes(2, 5000)
    options = "noinitrd"
    run = uefi_with_initrd(ctx, options, initrd)
    report = booted(ctx, run, "uefi", options + " initrd=initrd")
    check(report["initrd_table"] == 0, "an initrd table despite noinitrd", run)
    check(not sha256_in_pcr9(run, initrd), "the initrd was measured despite noinitrd", run)


def files_from_startup_script(ctx):
    """From a FAT volume the firmware's shell runs startup.nsh, which starts the image with
    "initrd=" and "dtb=" files: the initrd is a.img followed by b.img, and the kernel's tree is
    t.dtb's with the stub's "/chosen" added."""
    a, b = file_bytes(3, 3000), file_bytes(4, 9000)
    dts = os.path.join(ctx.tmp, "t.dts")
    with open(dts, "w") as f:
        f.write('/dts-v1/;\n/ { model = "Kovra t.dtb"; #address-cells = <2>; #size-cells = <2>;'
                '\n\tchosen { stdout-path = "/pl011@9000000"; };\n};\n')
    tree = subprocess.run(["dtc", "-I", "dts", "-O", "dtb", dts], check=True,
                          stdout=subprocess.PIPE).stdout
    options = "fs0:\\kovra.efi initrd=\\a.img initrd=/b.img dtb=\\t.dtb"
    args = harness.uefi_shell_args(ctx, options + "\r\n", {"a.img": a, "b.img": b, "t.dtb": tree})
    run = with_tpm(ctx, args, timeout=60)  # the shell comes first: no marker to stop on
    report = booted(ctx, run, "uefi", options)
    check_initrd(run, report, a + b)
    check(report.get("model") == "Kovra t.dtb", f"the kernel's tree has model "
          f"{report.get('model')!r}, not t.dtb's", run)
    lines = stub_lines(run)
    check(INITRD_FILES in lines and DTB_FILES in lines and INITRD_LOADFILE2 not in lines,
          f"stub messages {lines!r}", run)
    check(not sha256_in_pcr9(run, a + b), "files named in the options were measured", run)


def uboot_from_its_disk(ctx, files, options):
    """U-Boot loads the image from its disk, which holds files too, and starts it with bootefi
    and options: the image's device then has a file system.  Returns the run."""
    with open(ctx.image("test-small"), "rb") as f:
        image = f.read()
    disk = harness.fat_disk(ctx, {"kovra.efi": image, **files}, partitioned=True)
    address = harness.UBOOT_LOAD_ADDRESS
    bootcmd = (f"virtio scan; load virtio 0:1 {address:#x} kovra.efi; "
               f'setenv bootargs "{options}"; bootefi {address:#x} ${{fdtcontroladdr}}')
    args = harness.uboot_args(ctx, None, bootcmd) + harness.disk_args(disk)
    return with_tpm(ctx, args, timeout=30)


def uboot_files_from_its_disk(ctx):
    """The "initrd=" files come from the disk U-Boot loaded the image from (U-Boot has no text
    device paths), a followed by b."""
    a, b = file_bytes(5, 4096), file_bytes(6, 1)
    options = "initrd=/a.img initrd=b.img"
    run = uboot_from_its_disk(ctx, {"a.img": a, "b.img": b}, options)
    report = booted(ctx, run, "uboot", options)
    check_initrd(run, report, a + b)
    check(INITRD_FILES in stub_lines(run), f"stub messages {stub_lines(run)!r}", run)


def uboot_image_without_file_system(ctx):
    """An image that U-Boot started from memory has no file system behind it: the stub says so
    once and boots without an initrd."""
    options = "initrd=a.img"
    run = uboot_bootefi(ctx, options)
    report = booted(ctx, run, "uboot", options)
    check(report["initrd_table"] == 0, "an initrd table without any file", run)
    expected = STUB_PREFIX + "ERROR: Failed to handle fs_proto"
    check([line for line in stub_lines(run) if "ERROR" in line] == [expected],
          f"expected only {expected!r} as an error, got {stub_lines(run)!r}", run)


# ---- Files the stub cannot use ----------------------------------------------------------------

# A folder with a file in it, beside the image.
FOLDER = {"sub/x.img": file_bytes(7, 100)}
# What the shell's script prints once the image has returned to it: the image's status follows.
SHELL_BACK = "back in the shell: "


def directory_refused(name):
    return STUB_PREFIX + f"ERROR: File is a directory: {name}"


def stub_errors(run):
    return [line for line in stub_lines(run) if "ERROR" in line]


def back_in_shell(ctx, options, files, last_lines):
    """Runs options from the shell's startup.nsh, files beside the image (kovra.img): the stub,
    whose measurement of the options PCR 9 holds, ends with last_lines and gives up before it
    leaves boot services, and the shell runs the script's next line with the stub's status
    (EFI_LOAD_ERROR) as the last error.  No kernel runs."""
    script = f"{options}\r\necho {SHELL_BACK}%lasterror%\r\n"
    args = harness.uefi_shell_args(ctx, script, files, image_name="kovra.img")
    back = SHELL_BACK + "0x"  # the echo's output, not the script line the shell shows first
    run = with_tpm(ctx, args, timeout=60, stop_marker=back, settle=0.3)
    check(run.stopped_on_marker, "the shell never got control back", run)
    check(not run.reports, "a kernel ran", run)
    check(options_measured(run, options), "PCR 9 never received the measurement of the load "
          f"options {options!r}: the stub did not run", run)
    lines = stub_lines(run)
    check(lines[:1] == [ANNOUNCEMENT] and lines[-len(last_lines):] == last_lines,
          f"stub messages {lines!r}, expected the announcement first and {last_lines!r} last",
          run)
    returned = SHELL_BACK + "0x80000001"
    check(returned in run.output.splitlines(), f"the shell's last error is not the stub's "
          f"EFI_LOAD_ERROR: no line {returned!r}", run)
    check(run.output.index(last_lines[-1]) < run.output.index(returned),
          "the shell's line came before the stub's last message", run)
    return run


def dtb_reservation_list_without_end(ctx):
    """A "dtb=" file whose memory-reservation list never ends (tests/fixtures' ram-usable-range
    from dtc, its end entry given the size 1): the stub takes the file, refuses the tree with the
    messages of a bad source tree before it leaves boot services, and returns to the shell."""
    sound, _ = shim.device_tree(ctx, "ram-usable-range")
    with open(sound, "rb") as f:
        tree = tree_faults.reservation_list_without_end(f.read())
    check(not tree_faults.reservation_list_ends_in_tree(tree),
          "libfdt would still find an end of the reservation list in the tree")
    back_in_shell(ctx, "kovra.img dtb=\\bad.dtb root=/dev/r", {"bad.dtb": tree},
                  [STUB_PREFIX + line for line in (
                      "Using DTB from command line",
                      "Exiting boot services...",
                      "ERROR: Device Tree header not valid!",
                      "ERROR: Unable to construct new device tree.",
                      "ERROR: Failed to update FDT and exit boot services")])


def uefi_initrd_directory(ctx):
    """From the shell's startup.nsh, "initrd=" names a folder: the stub says so, and the kernel
    boots without an initrd (no table) after the initrd step's own error."""
    options = "kovra.img initrd=\\sub root=/dev/d"
    args = harness.uefi_shell_args(ctx, options + "\r\n", FOLDER, image_name="kovra.img")
    run = with_tpm(ctx, args, timeout=60)  # the shell comes first: no marker to stop on
    report = booted(ctx, run, "uefi", options)
    check(report["initrd_table"] == 0, "an initrd table from a folder", run)
    expected = [directory_refused("sub"), STUB_PREFIX + "ERROR: Failed to load initrd: 0x8000000f"]
    check(stub_errors(run) == expected,
          f"expected the errors {expected!r}, got the stub messages {stub_lines(run)!r}", run)


def uefi_dtb_directory(ctx):
    """From the shell's startup.nsh, "dtb=" names a folder: the stub says so and returns to the
    shell."""
    expected = [directory_refused("sub"), STUB_PREFIX + "ERROR: Failed to load device tree!",
                STUB_PREFIX + "ERROR: Failed to update FDT and exit boot services"]
    run = back_in_shell(ctx, "kovra.img dtb=\\sub", FOLDER, expected)
    check(stub_errors(run) == expected,
          f"expected the errors {expected!r}, got the stub messages {stub_lines(run)!r}", run)


def uboot_initrd_directory(ctx):
    """"initrd=/sub" names a folder on the disk U-Boot loaded the image from: the stub says so,
    and the kernel boots without an initrd."""
    options = "initrd=/sub"
    run = uboot_from_its_disk(ctx, FOLDER, options)
    report = booted(ctx, run, "uboot", options)
    check(report["initrd_table"] == 0, "an initrd table from a folder", run)
    expected = [directory_refused("sub"), STUB_PREFIX + "ERROR: Failed to load initrd: 0x8000000f"]
    check(stub_errors(run) == expected,
          f"expected the errors {expected!r}, got the stub messages {stub_lines(run)!r}", run)


for loader in LOADERS:
    add_case(f"{loader}-virtual-map", virtual_map, loader)
    add_case(f"{loader}-novamap", no_virtual_map, loader)
    add_case(f"{loader}-large-kernel", large_kernel, loader)
    add_case(f"{loader}-default", default_level, loader, None)
    add_case(f"{loader}-debug", default_level, loader, "efi=debug")
    add_case(f"{loader}-quiet-then-debug", default_level, loader, "quiet efi=debug")
    add_case(f"{loader}-quiet", silent, loader, "quiet")
    add_case(f"{loader}-debug-then-quiet", silent, loader, "efi=debug quiet")
    add_case(f"{loader}-long-line", quiet_after_long_line, loader)
add_case("uefi-broken-pe", broken_image_is_not_measured)
add_case("uefi-initrd-loadfile2", initrd_through_loadfile2)
add_case("uefi-noinitrd", no_initrd)
add_case("uefi-startup-script-files", files_from_startup_script)
add_case("uboot-initrd-files", uboot_files_from_its_disk)
add_case("uboot-initrd-without-file-system", uboot_image_without_file_system)
add_case("uefi-dtb-reservation-list-without-end", dtb_reservation_list_without_end)
add_case("uefi-initrd-directory", uefi_initrd_directory)
add_case("uefi-dtb-directory", uefi_dtb_directory)
add_case("uboot-initrd-directory", uboot_initrd_directory)

if __name__ == "__main__":
    raise SystemExit(harness.main())
