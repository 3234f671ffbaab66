#!/usr/bin/env bash
# Sets up the machine, builds everything (image, test images, host tests) and runs every test;
# then builds the host unit tests once more with sanitizers (build/sanitize) and runs them.
#   scripts/test.sh [extra ctest arguments, for both runs]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -DKOVRA_TESTS=ON >/dev/null
cmake --build "$top/build" -j"$(nproc)"
(cd "$top/build" && ctest --output-on-failure -j"$(nproc)" "$@")

# The sanitizer build runs 32-bit programs the way the main build decided (or was told).
m32=$(sed -n 's/^KOVRA_HOST_RUNS_M32:STRING=//p' "$top/build/CMakeCache.txt")
cmake -S "$top" -B "$top/build/sanitize" -DKOVRA_SANITIZE=ON -DKOVRA_HOST_RUNS_M32="${m32:-AUTO}" >/dev/null
cmake --build "$top/build/sanitize" -j"$(nproc)"
cat "$top/build/sanitize/sanitizers.txt"
cd "$top/build/sanitize"
ctest --output-on-failure -j"$(nproc)" "$@"
