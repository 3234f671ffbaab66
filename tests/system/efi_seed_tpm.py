#!/usr/bin/env python3
"""The random seed and the TPM event log on the UEFI road.  The image runs as an EFI
application under the UEFI firmware (AAVMF32) and U-Boot; the test kernel reports the seed table
(its size and bytes) and its copy of the TPM event log (size, format, final events' length and
the SHA-256 digests of the PCR 9 events in it).

- With a virtio RNG the firmware offers a generator and the kernel finds a seed of 32 bytes;
  without one, no seed table.
- A "RandomSeed" variable in a persistent variable store (a copy of the firmware's variable
  flash, set from the UEFI shell before the image starts) lengthens the seed by its bytes, and
  is gone on the next boot.
- With a TPM 2.0 (swtpm) the kernel's copy of the log holds the stub's measurement of the load
  options in PCR 9, the same digest that swtpm saw extended.  (An initrd's measurement, made
  after the copy, is among the firmware's final events: efi_app.py's LoadFile2 case.)"""
import os
import shutil

import harness
from harness import add_case, check, stub_report

UEFI_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
SEED_RNG_BYTES = 32
SEED_GUID = "1CE1E5BC-7CEB-42F2-81E5-8AADF180F57B"
VIRTIO_RNG = ["-device", "virtio-rng-device"]


def run_uefi(ctx, options, extra=(), tpm=None):
    args = harness.uefi_args(ctx.image("test-small"), options) + list(extra)
    return harness.run_qemu(args + (tpm or []), timeout=60)


def run_uboot(ctx, options, extra=(), tpm=None):
    args = harness.uboot_bootefi_args(ctx, ctx.image("test-small"), options)
    return harness.run_qemu(args + list(extra) + (tpm or []), timeout=30)


LOADERS = {"uefi": run_uefi, "uboot": run_uboot}


def seed_bytes(run, report):
    seed = bytes.fromhex(report.get("seed", ""))
    check(len(seed) == report["seed_size"],
          f"seed of {report['seed_size']:#x} bytes shown as {len(seed)}", run)
    return seed


def generator_seed(ctx, loader):
    """The firmware's generator fills a 32-byte seed; two boots get different ones."""
    seeds = []
    for _ in range(2):
        run = LOADERS[loader](ctx, "console=ttyAMA0", VIRTIO_RNG)
        report = stub_report(run)
        check(report["seed_table"] != 0, "no seed table with a virtio RNG", run)
        check(report["seed_size"] == SEED_RNG_BYTES,
              f"seed of {report['seed_size']} bytes, expected {SEED_RNG_BYTES}", run)
        seeds.append(seed_bytes(run, report))
    check(seeds[0] != seeds[1], f"two boots got the same seed {seeds[0].hex()}")


def no_generator(ctx):
    """Without an RNG device and without the variable, the kernel gets no seed table, and
    the stub says nothing about it."""
    run = run_uefi(ctx, "console=ttyAMA0")
    report = stub_report(run)
    check(report["seed_table"] == 0, f"a seed table at {report['seed_table']:#x}", run)
    check("seed" not in run.output.replace("seed_table", ""),
          "the stub spoke of the seed", run)


def run_from_shell(ctx, variables, script):
    """The UEFI firmware with its variables in flash unit 1 boots to its shell, which runs
    script as startup.nsh from a FAT disk that holds the image as kovra.efi; a virtio RNG is
    present."""
    args = harness.uefi_shell_args(ctx, script, variables=variables) + \
        ["-boot", "menu=on,splash-time=0"] + VIRTIO_RNG
    return harness.run_qemu(args, timeout=90)


def seed_variable(ctx):
    """A 64-byte "RandomSeed" set from the shell: the kernel's seed is the 32 generator bytes
    and then the variable's 64; on the next boot with the same variable store the variable is
    gone and the seed is the generator's alone."""
    variables = os.path.join(ctx.tmp, "vars.fd")
    shutil.copyfile(UEFI_VARS, variables)
    value = bytes((0x80 + i) % 256 for i in range(64))
    dump = f"dmpstore RandomSeed -guid {SEED_GUID}\r\n"
    start = "fs0:\\kovra.efi console=ttyAMA0\r\n"
    run = run_from_shell(ctx, variables,
                         f"setvar RandomSeed -guid {SEED_GUID} -nv -bs -rt ={value.hex()}\r\n"
                         + dump + start)
    check("DataSize = 0x40" in run.output, "the shell did not set the variable", run)
    report = stub_report(run)
    check(report["seed_size"] == SEED_RNG_BYTES + len(value),
          f"seed of {report['seed_size']} bytes, expected {SEED_RNG_BYTES} + {len(value)}", run)
    check(seed_bytes(run, report)[SEED_RNG_BYTES:] == value,
          "the variable's bytes do not follow the generator's in the seed", run)

    run = run_from_shell(ctx, variables, dump + start)
    check("No matching variables found" in run.output,
          "the variable is still there on the next boot", run)
    report = stub_report(run)
    check(report["seed_size"] == SEED_RNG_BYTES,
          f"seed of {report['seed_size']} bytes on the next boot, expected {SEED_RNG_BYTES}", run)


def event_log(ctx, loader):
    """The kernel's copy of the crypto-agile log holds the measurement of the load options in
    PCR 9, which swtpm saw extended with the same SHA-256 digest."""
    options = "console=ttyAMA0 root=/dev/vda"
    with harness.swtpm(ctx) as (tpm_args, log):
        run = LOADERS[loader](ctx, options, tpm=tpm_args)
    extended = harness.pcr_sha256_digests(log, harness.PCR_KERNEL_DATA)
    report = stub_report(run)
    digest = harness.load_options_digest(options)
    check(digest in extended, "swtpm never saw the load options extended into PCR 9", run)
    check(report["tpm_log_table"] != 0, "no TPM event-log table", run)
    check(report["tpm_log_version"] == 2, f"log format {report['tpm_log_version']}", run)
    copied = harness.reported_digests(report, "tpm_pcr9")
    check(digest in copied, f"the kernel's log has PCR 9 digests {report.get('tpm_pcr9')!r}, "
          f"not {digest.hex()}", run)
    check(report["tpm_log_size"] > 0, "an empty log", run)


def no_tpm(ctx):
    """Without a TPM there is no event-log table and no message."""
    run = run_uefi(ctx, "console=ttyAMA0")
    report = stub_report(run)
    check(report["tpm_log_table"] == 0, "an event-log table without a TPM", run)
    check("event log" not in run.output, "the stub spoke of the event log", run)


for loader in LOADERS:
    add_case(f"{loader}-generator-seed", generator_seed, loader)
    add_case(f"{loader}-event-log", event_log, loader)
add_case("uefi-no-generator", no_generator)
add_case("uefi-seed-variable", seed_variable)
add_case("uefi-no-tpm", no_tpm)

if __name__ == "__main__":
    raise SystemExit(harness.main())
