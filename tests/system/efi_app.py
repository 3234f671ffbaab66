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

import harness
from harness import add_case, check, check_fields

UBOOT_LOAD_ADDRESS = 0x40400000
ANNOUNCEMENT = "EFI stub: Booting Kovra Kernel..."
STUB_PREFIX = "EFI stub: "
# The UEFI firmware when the image cannot be started: it falls back to its built-in shell.
UEFI_SHELL = "UEFI Interactive Shell"
PCR_KERNEL_DATA = 9

UEFI_MACHINE_TYPE = 0xffffffff
KERNEL_TEXT_OFFSET = 0x8000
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
    run.pcr9 = [digests[harness.TPM_ALG_SHA256] for pcr, digests in harness.pcr_extends(log)
                if pcr == PCR_KERNEL_DATA and harness.TPM_ALG_SHA256 in digests]
    return run


def uefi_kernel(ctx, options, image=None):
    args = harness.uefi_args(image or ctx.image("test-small"), options)
    return with_tpm(ctx, args, timeout=60, stop_marker=UEFI_SHELL, settle=0.1)


def uboot_bootefi(ctx, options, image=None):
    image = image or ctx.image("test-small")
    size = os.path.getsize(image)
    bootargs = f'setenv bootargs "{options}"; ' if options is not None else ""
    bootcmd = f"{bootargs}bootefi {UBOOT_LOAD_ADDRESS:#x}:{size:#x} ${{fdtcontroladdr}}"
    args = harness.uboot_args(ctx, image, bootcmd, load_address=UBOOT_LOAD_ADDRESS)
    return with_tpm(ctx, args, timeout=30)


LOADERS = {"uefi": uefi_kernel, "uboot": uboot_bootefi}


def options_measured(run, options):
    """Whether PCR 9 received the stub's measurement of the load options: the SHA-256 of the
    options as both firmwares pass them, UTF-16 with the terminating NUL."""
    digest = hashlib.sha256((options + "\0").encode("utf-16-le")).digest()
    return digest in run.pcr9


def stub_lines(run):
    return [line for line in run.output.splitlines() if line.startswith(STUB_PREFIX)]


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
    run.ended_by_kernel()
    report = run.report()
    facts = ctx.kernel_facts(harness.KERNELS[kernel])
    check_fields(run, report, dict(r0=0, r1=UEFI_MACHINE_TYPE, size=facts["size"],
                                   crc=facts["crc"], rsvmap=0, mmap_desc_ver=1,
                                   mmap_desc_size=DESCRIPTOR_SIZE[loader]))
    check(report["load"] % SECTION == KERNEL_TEXT_OFFSET,
          f"kernel at {report['load']:#x}: not 0x8000 past a 2 MiB boundary", run)
    check(report["cpsr"] & harness.PSR_MODE_MASK == harness.PSR_SVC,
          f"cpsr {report['cpsr']:#x}: not SVC mode", run)
    check(not report["sctlr"] & (harness.SCTLR_M | harness.SCTLR_C),
          f"sctlr {report['sctlr']:#x}: MMU or data cache on", run)
    check("systab" in report, "the tree in r2 has no kovra,uefi-system-table: not the stub's",
          run)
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

if __name__ == "__main__":
    raise SystemExit(harness.main())
