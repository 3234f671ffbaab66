#!/usr/bin/env python3
"""The image as an EFI application: started by the UEFI firmware (AAVMF32, `-kernel`) and by
U-Boot's `bootefi`, with load options that set the console's log level.  The application
announces the boot and, the rest of the boot sequence still missing, returns EFI_UNSUPPORTED
to the firmware, which goes on with its own boot options.

Every run has a TPM 2.0 (swtpm): the stub measures the load options into PCR 9, which neither
firmware does itself, so a case with load options shows that the stub ran even where it prints
nothing."""
import hashlib
import os

import harness
from harness import add_case, check

UBOOT_LOAD_ADDRESS = 0x40400000
ANNOUNCEMENT = "EFI stub: Booting Kovra Kernel..."
STUB_PREFIX = "EFI stub: "
# The UEFI firmware after the application returned: it falls back to its built-in shell.
UEFI_AFTER_RETURN = "UEFI Interactive Shell"
# U-Boot reports the application's status (EFI_UNSUPPORTED, its low bits) when it returns.
UBOOT_AFTER_RETURN = "## Application failed, r = 3"
PCR_KERNEL_DATA = 9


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
    return with_tpm(ctx, args, timeout=60, stop_marker=UEFI_AFTER_RETURN, settle=0.1)


def uboot_bootefi(ctx, options, image=None):
    image = image or ctx.image("test-small")
    size = os.path.getsize(image)
    bootargs = f'setenv bootargs "{options}"; ' if options is not None else ""
    bootcmd = f"{bootargs}bootefi {UBOOT_LOAD_ADDRESS:#x}:{size:#x} ${{fdtcontroladdr}}"
    args = harness.uboot_args(ctx, image, bootcmd, load_address=UBOOT_LOAD_ADDRESS)
    return with_tpm(ctx, args, timeout=30, stop_marker=UBOOT_AFTER_RETURN, settle=0.2)


def options_measured(run, options):
    """Whether PCR 9 received the stub's measurement of the load options: the SHA-256 of the
    options as both firmwares pass them, UTF-16 with the terminating NUL."""
    digest = hashlib.sha256((options + "\0").encode("utf-16-le")).digest()
    return digest in run.pcr9


def check_stub_ran(run, options):
    """The stub ran: it measured the load options (where there are any)."""
    if options is not None:
        check(options_measured(run, options),
              f"PCR 9 never received the measurement of the load options {options!r}: the "
              "stub did not run", run)


def stub_lines(run):
    return [line for line in run.output.splitlines() if line.startswith(STUB_PREFIX)]


def check_returned(run, marker):
    check(run.stopped_on_marker, f"the firmware did not go on after the application ({marker!r} "
          "never appeared)", run)


def announced(ctx, start, marker, line_end, options):
    """The default level (and levels that include information) prints the announcement,
    once, as a whole line ending in CR LF, and the application returns to the firmware."""
    run = start(ctx, options)
    check_returned(run, marker)
    check_stub_ran(run, options)
    check(stub_lines(run) == [ANNOUNCEMENT],
          f"expected the one line {ANNOUNCEMENT!r} from the stub, got {stub_lines(run)!r}", run)
    check(run.output.index(ANNOUNCEMENT) < run.output.index(marker),
          "the announcement came after the firmware went on", run)
    check(ANNOUNCEMENT + line_end in run.raw.decode("latin-1"),
          f"the line should end in {line_end!r} on the serial line", run)


def silent(ctx, start, marker, options):
    """"quiet" (or a later "quiet" after "efi=debug"): no stub message at all, and the
    application still returns to the firmware."""
    run = start(ctx, options)
    check_returned(run, marker)
    check_stub_ran(run, options)
    check(not stub_lines(run), f"the stub printed {stub_lines(run)!r}", run)


def quiet_after_long_line(ctx, start, marker):
    """Proof that the application ran under "quiet": a command line over 1023 bytes is cut
    with an error message (printed before the options are read), then "quiet" from the cut
    line hides the announcement."""
    options = "quiet " + "x" * 1100
    run = start(ctx, options)
    check_returned(run, marker)
    check_stub_ran(run, options)
    expected = STUB_PREFIX + "ERROR: Command line is too long: truncated to 5 bytes"
    check(stub_lines(run) == [expected], f"expected only {expected!r}, got {stub_lines(run)!r}",
          run)


def broken_image_is_not_measured(ctx, start):
    """The evidence needs the stub: a copy of the image whose PE signature is broken cannot be
    started as an application, and PCR 9 then never receives the options' measurement."""
    with open(ctx.image("test-small"), "rb") as f:
        data = bytearray(f.read())
    pe = int.from_bytes(data[0x3c:0x40], "little")
    check(data[pe:pe + 4] == b"PE\0\0", "no PE signature where the header points")
    data[pe + 1] = ord("X")
    broken = os.path.join(ctx.tmp, "broken-pe.img")
    with open(broken, "wb") as f:
        f.write(data)
    run = start(ctx, "quiet", broken)
    check(run.pcr9 is not None and not options_measured(run, "quiet"),
          "PCR 9 received the options' measurement from an image that cannot start", run)
    check(ANNOUNCEMENT not in run.output, "the broken image announced the boot", run)


# Loader: how it starts the image, what it prints once the application returned, and how the
# stub's CR LF reaches the serial line (U-Boot's console puts a CR of its own before every LF).
LOADERS = {
    "uefi": (uefi_kernel, UEFI_AFTER_RETURN, "\r\n"),
    "uboot": (uboot_bootefi, UBOOT_AFTER_RETURN, "\r\r\n"),
}

for loader, (start, marker, line_end) in LOADERS.items():
    add_case(f"{loader}-default", announced, start, marker, line_end, None)
    add_case(f"{loader}-debug", announced, start, marker, line_end, "efi=debug")
    add_case(f"{loader}-quiet-then-debug", announced, start, marker, line_end, "quiet efi=debug")
    add_case(f"{loader}-quiet", silent, start, marker, "quiet")
    add_case(f"{loader}-debug-then-quiet", silent, start, marker, "efi=debug quiet")
    add_case(f"{loader}-long-line", quiet_after_long_line, start, marker)
# U-Boot's marker is the stub's own return status; the UEFI firmware's says nothing of the stub.
add_case("uefi-broken-pe", broken_image_is_not_measured, uefi_kernel)

if __name__ == "__main__":
    raise SystemExit(harness.main())
