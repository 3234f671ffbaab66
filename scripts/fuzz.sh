#!/usr/bin/env bash
# Fuzzes the start of usable RAM and the untrusted-tree check in front of it (tests/fuzz): the
# libFuzzer target, built natively with AddressSanitizer and UndefinedBehaviorSanitizer, runs
# from the seed corpus and reports how many inputs it executed and how long that took. Any
# sanitizer report or wrong answer stops it with the input saved and a non-zero exit.
#
#   scripts/fuzz.sh [--runs N | --seconds S] [--work DIR] [--fresh] [--build DIR]
#
# The default is the long campaign: 10 million executions, new inputs kept in
# build/fuzz-campaign/corpus for the next campaign. CTest's smoke run passes --seconds with a
# fresh work folder. --build names the fuzz target's build folder (default: the one in build/,
# built first).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

runs=10000000
seconds=
work="$top/build/fuzz-campaign"
fresh=0
build=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; seconds=; shift 2 ;;
    --seconds) seconds=$2; runs=; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --fresh) fresh=1; shift ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N | --seconds S] [--work DIR] [--fresh] [--build DIR]" >&2; exit 2 ;;
  esac
done

if [ -z "$build" ]; then
  if [ ! -f "$top/build/CMakeCache.txt" ]; then
    "$top/scripts/setup.sh"
    cmake -S "$top" -B "$top/build" -DKOVRA_TESTS=ON >/dev/null
  fi
  cmake --build "$top/build" --target kovra_fuzz -j"$(nproc)"
  build="$top/build/tests/fuzz/native"
fi
fuzzer="$build/mem_start_fuzz"
seeds="$build/seeds"
[ -x "$fuzzer" ] && [ -d "$seeds" ] || { echo "fuzz: $fuzzer or $seeds is missing: build first" >&2; exit 1; }

[ "$fresh" = 1 ] && rm -rf "$work"
mkdir -p "$work/corpus" "$work/crashes"
if [ -n "$seconds" ]; then
  limit=(-max_total_time="$seconds")
else
  limit=(-runs="$runs")
fi

log="$work/fuzz.log"
start=$(date +%s.%N)
status=0
"$fuzzer" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/crashes/" "$work/corpus" "$seeds" >"$log" 2>&1 || status=$?
end=$(date +%s.%N)

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
if [ "$status" != 0 ]; then
  tail -n 60 "$log"
  echo "fuzz: FAILED after ${executions:-?} executions in ${elapsed} s (exit $status);" \
       "the input is in $work/crashes, the whole log in $log"
  exit "$status"
fi
rate=$(awk -v n="${executions:-0}" -v t="$elapsed" 'BEGIN { printf "%.0f", (t > 0 ? n / t : 0) }')
echo "fuzz: ${executions} executions in ${elapsed} s (${rate}/s), $(ls "$work/corpus" | wc -l) inputs in the corpus, nothing found"
