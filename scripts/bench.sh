#!/usr/bin/env bash
# Boot-time benchmark.  Counts, under qemu-system-arm -M virt -icount shift=4,sleep=off (where
# the generic timer advances by one tick per instruction), the instructions of
#  - the whole boot-loader road: from the image's first instruction to the kernel's first one
#    (a shim stamps the counter and jumps to the image at 0x40400000; the kernel reads it), and
#  - XZ Embedded alone, built at -O3 for the Cortex-A15, decoding the same payload,
# and prints their ratio.  The payload is a 6.5 MiB kernel of ARM code and data.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
"$top/scripts/setup.sh" >/dev/null
cmake -S "$top" -B "$build" -DKOVRA_TESTS=OFF -DKOVRA_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
dir="$build/image/bench"

run() {
  timeout 300 qemu-system-arm -M virt -cpu cortex-a15 -m 256 -icount shift=4,sleep=off \
    -nographic -monitor none -nic none -semihosting-config enable=on,target=native "$@" </dev/null |
    tr -d '\r'
}

baseline=$(run -kernel "$dir/bench-baseline.bin")
road=$(run -kernel "$dir/bench-shim.bin" -device loader,file="$dir/bench.img",addr=0x40400000,force-raw=on)

base_ticks=$(sed -n 's/.*baseline-ticks=0x\([0-9a-f]*\).*/\1/p' <<<"$baseline")
road_ticks=$(sed -n 's/.*boot-road-ticks=0x\([0-9a-f]*\).*/\1/p' <<<"$road")
if [ -z "$base_ticks" ] || [ -z "$road_ticks" ]; then
  echo "bench: a run failed"; echo "$baseline"; echo "$road"; exit 1
fi
python3 - "$base_ticks" "$road_ticks" "$dir/bench-kernel.bin" "$dir/bench.d/kernel.xz" <<'PY'
import os, sys
base, road = int(sys.argv[1], 16), int(sys.argv[2], 16)
kernel, stream = os.path.getsize(sys.argv[3]), os.path.getsize(sys.argv[4])
print(f"payload: {kernel} bytes decoded from a {stream}-byte XZ stream")
print(f"XZ Embedded alone (-O3, Cortex-A15):  {base:>12,} instructions")
print(f"boot-loader road, first instruction to kernel entry: {road:>12,} instructions")
print(f"ratio: {road / base:.4f} (limit 1.05)")
sys.exit(0 if road <= 1.05 * base else 1)
PY
