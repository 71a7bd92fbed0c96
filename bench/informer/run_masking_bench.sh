#!/usr/bin/env bash
# Masks a generated log with informer's masking and applies the same expressions to the same
# file with one `sed -E` run, then reports both times and their ratio (goal: 1.0 or less).
#   bench/informer/run_masking_bench.sh [build dir] [megabytes] [rounds]
# The log is written once into a temporary folder (TMPDIR) and copied before every round, so
# both read it from the page cache; every figure is the best of the rounds.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
megabytes=${2:-200}
rounds=${3:-3}
bench="$build/bench/informer/masking_bench"
[ -x "$bench" ] || cmake --build "$build" --target masking_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" generate "$work/source.log" "$megabytes"
"$bench" sed-script >"$work/mask.sed"

best() { sort -n | head -1; }
seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'; }

mask_times=() sed_times=()
for _ in $(seq 1 "$rounds"); do
  cp "$work/source.log" "$work/masked.log"
  mask_times+=("$("$bench" mask "$work/masked.log" | cut -d' ' -f2)")
  sed_times+=("$(seconds sed -E -f "$work/mask.sed" "$work/source.log")")
done
mask=$(printf '%s\n' "${mask_times[@]}" | best)
sed=$(printf '%s\n' "${sed_times[@]}" | best)
echo "log: $megabytes MB, best of $rounds rounds"
echo "informer masking: $mask s"
echo "sed -E:           $sed s"
awk -v a="$mask" -v b="$sed" 'BEGIN { printf "ratio masking/sed: %.3f (goal: 1.0 or less)\n", a / b }'
