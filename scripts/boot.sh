#!/usr/bin/env bash
# Sets up the machine, builds build/kovra.img (with the project's test kernel unless
# KOVRA_KERNEL is set) and boots it in QEMU's virt board; the test kernel prints its report.
#   scripts/boot.sh [extra cmake arguments, e.g. -DKOVRA_KERNEL=/path/to/kernel]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -DKOVRA_TESTS=OFF "$@" >/dev/null
cmake --build "$top/build" -j"$(nproc)"
echo "== booting build/kovra.img on qemu-system-arm -M virt -cpu cortex-a15 (QEMU's loader)"
timeout 60 qemu-system-arm -M virt -cpu cortex-a15 -m 256 -kernel "$top/build/kovra.img" \
  -nographic -monitor none -nic none -semihosting-config enable=on,target=native </dev/null
