#!/usr/bin/env bash
# Boot-time benchmark.  Counts instructions under qemu-system-arm -M virt -icount shift=4,sleep=off
# (the generic timer advances by one tick per instruction) for each payload of bench/ (newlib's
# ARM libraries as kernels of about 1.7, 6.5 and 17.6 MiB):
#  - XZ Embedded alone, built at -O3 for the Cortex-A15, decoding the payload's stream;
#  - the boot-loader road: from the image's first instruction to the kernel's first one (a shim
#    stamps the counter and jumps to the image at 0x40400000; the kernel reads the counter);
#  - the UEFI road (the UEFI firmware starts the image with -kernel): the counter at kernel entry
#    with the payload minus the counter with the empty kernel, so that the firmware's own start
#    and the stub's fixed work cancel out.
# Each road is divided by XZ alone on the same payload.  Limits: 1.02 (boot-loader road) and 1.03
# (UEFI road); the script fails when one is exceeded.
#   scripts/bench.sh [--no-uefi]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
"$top/scripts/setup.sh" >/dev/null
cmake -S "$top" -B "$build" -DKOVRA_TESTS=OFF -DKOVRA_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
exec python3 - "$build/image/bench" "$@" <<'PY'
import os, re, subprocess, sys

bench, uefi = sys.argv[1], "--no-uefi" not in sys.argv[2:]
UEFI_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
LIMITS = {"boot-loader road": 1.02, "UEFI road": 1.03}


def run(*args, memory=256):
    cmd = ["timeout", "300", "qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15",
           "-m", str(memory), "-icount", "shift=4,sleep=off", "-nographic", "-monitor", "none",
           "-nic", "none", "-semihosting-config", "enable=on,target=native", *args]
    out = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         errors="replace").stdout.replace("\r", "")
    return out


def field(out, name):
    m = re.search(name + r"=0x([0-9a-f]+)", out)
    if not m:
        sys.exit(f"bench: no {name} in the run's output:\n{out[-2000:]}")
    return int(m.group(1), 16)


def path(name):
    return os.path.join(bench, name)


payloads = [p for p in open(path("payloads.txt")).read().split(";") if p.strip() != "empty"]
payloads = [p.strip() for p in payloads]
if uefi:
    empty_uefi = field(run("-bios", UEFI_CODE, "-kernel", path("bench-empty.img"), memory=512),
                       "kernel-entry-counter")

failed = False
print(f"{'payload':<8} {'kernel':>12} {'stream':>11} {'XZ alone':>15} "
      f"{'boot-loader road':>17} {'ratio':>7}" + (f" {'UEFI road':>15} {'ratio':>7}" if uefi else ""))
for p in payloads:
    kernel = os.path.getsize(path(f"bench-kernel-{p}.bin"))
    stream = os.path.getsize(path(f"bench-{p}.d/kernel.xz"))
    base = field(run("-kernel", path("bench-baseline.bin"), "-device",
                     f"loader,file={path(f'baseline-{p}.bin')},addr=0x4a000000,force-raw=on"),
                 "baseline-ticks")
    out = run("-kernel", path("bench-shim.bin"), "-device",
              f"loader,file={path(f'bench-{p}.img')},addr=0x40400000,force-raw=on")
    road = field(out, "kernel-entry-counter") - field(out, "stamp")
    row = f"{p:<8} {kernel:>12,} {stream:>11,} {base:>15,} {road:>17,} {road / base:>7.4f}"
    failed |= road > LIMITS["boot-loader road"] * base
    if uefi:
        total = field(run("-bios", UEFI_CODE, "-kernel", path(f"bench-{p}.img"), memory=512),
                      "kernel-entry-counter")
        road_uefi = total - empty_uefi
        row += f" {road_uefi:>15,} {road_uefi / base:>7.4f}"
        failed |= road_uefi > LIMITS["UEFI road"] * base
    print(row)
print("sizes in bytes, runs in instructions; limits: " +
      ", ".join(f"{k} {v}" for k, v in LIMITS.items() if uefi or k != "UEFI road"))
sys.exit(1 if failed else 0)
PY
