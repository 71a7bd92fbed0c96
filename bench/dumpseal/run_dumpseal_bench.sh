#!/usr/bin/env bash
# Signs and verifies a multi-GiB dump with the signing library and digests the same volume
# files with `openssl dgst -sha1`, then reports the time ratios (goal: 1.1 or less).
#   bench/dumpseal/run_dumpseal_bench.sh [build dir] [GiB per volume] [volumes] [rounds]
# The volumes are random bytes written once into a temporary folder (TMPDIR) and read from
# the page cache; every figure is the best of the rounds.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
gib=${2:-2}
count=${3:-2}
rounds=${4:-3}
bench="$build/bench/dumpseal/dumpseal_bench"
[ -x "$bench" ] || cmake --build "$build" --target dumpseal_bench
keys=dumpseal/tests/fixtures

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
volumes=()
for i in $(seq 1 "$count"); do
  for _ in $(seq 1 "$gib"); do openssl rand $((1 << 30)); done >"$work/vol$i"
  volumes+=("$work/vol$i")
done
last=${volumes[-1]}
size=$(stat -c %s "$last")
cat "${volumes[@]}" >/dev/null  # into the page cache

best() { sort -n | head -1; }
seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

openssl_times=() sign_times=() verify_times=()
for _ in $(seq 1 "$rounds"); do
  truncate -s "$size" "$last"  # drop the block of the previous round
  openssl_times+=("$(seconds openssl dgst -sha1 "${volumes[@]}")")
  sign_times+=("$("$bench" sign "$keys/key1_private.pem" "$keys/key1_public.pem" "${volumes[@]}" | cut -d' ' -f2)")
  verify_times+=("$("$bench" verify "$keys/key1_private.pem" "$keys/key1_public.pem" "${volumes[@]}" | cut -d' ' -f2)")
done
truncate -s "$size" "$last"

o=$(printf '%s\n' "${openssl_times[@]}" | best)
s=$(printf '%s\n' "${sign_times[@]}" | best)
v=$(printf '%s\n' "${verify_times[@]}" | best)
total=$((gib * count))
printf 'dump: %d volume(s), %d GiB in all\n' "$count" "$total"
printf 'openssl dgst -sha1  %8.3f s\n' "$o"
printf 'sign                %8.3f s  ratio %.3f\n' "$s" "$(ratio "$s" "$o")"
printf 'verify              %8.3f s  ratio %.3f\n' "$v" "$(ratio "$v" "$o")"
