#!/usr/bin/env bash
# Sets up the machine, builds everything (image, test images, host tests under sanitizers) and
# runs every test.
#   scripts/test.sh [extra ctest arguments]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -DKOVRA_TESTS=ON >/dev/null
cmake --build "$top/build" -j"$(nproc)"
cat "$top/build/sanitizers.txt"
cd "$top/build"
ctest --output-on-failure -j"$(nproc)" "$@"
