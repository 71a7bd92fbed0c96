#!/usr/bin/env bash
# Churn at the segment's limits, from PHP against a built latchkeep.so (default:
# build/latchkeep/php/latchkeep.so). Each run has a machine of its own (segment, lock folder,
# latchkeep.ini with the deadlock detector's check_period=1 and clear_period=1 unless
# --detector off): 8 processes lock and release, for 20 s, random names of 5 to 200 bytes, one
# or 2 to 10 a query, holding between 10 and 1,000 each, so that the segment now and then
# refuses a lock for want of room (the refused process releases half of what it holds and goes
# on). Then a fresh process sweeps the ended clients and reports the names still held, the
# bytes in use (also once the detector's clears have run) and the names it locks until refused,
# beside the same figures of a fresh segment.
# A run fails when a worker dies, ends by a signal or meets any other exception, a name stays
# held, a probe fails or the run's own process (which watches the workers) does not end well.
#   bench/latchkeep_php/churn.sh [--module path] [--runs N] [--processes N] [--seconds S] [--size-mib N] [--detector on|off]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/bench_setup.sh"
module="$here/../../build/latchkeep/php/latchkeep.so"
runs=1 processes=8 seconds=20 size=8 detector=on
while [ $# -gt 0 ]; do
  case "$1" in
    --module) module="${2:?--module needs a path}"; shift 2 ;;
    --runs) runs="${2:?--runs needs a number}"; shift 2 ;;
    --processes) processes="${2:?--processes needs a number}"; shift 2 ;;
    --seconds) seconds="${2:?--seconds needs a number}"; shift 2 ;;
    --size-mib) size="${2:?--size-mib needs a number}"; shift 2 ;;
    --detector) detector="${2:?--detector needs on or off}"; shift 2 ;;
    *) sed -n '13p' "$0" | sed 's/^# *//; s/^/usage: /' >&2; exit 2 ;;
  esac
done
case "$detector" in on|off) ;; *) echo "--detector is on or off" >&2; exit 2 ;; esac
module="$(module_path "$module")"
root=""
trap 'rm -rf "$root"' EXIT
echo "module $module"
echo "$runs run(s): $processes processes x $seconds s, $size MiB segment, deadlock detector $detector"

failed=0 dead=0 held=0 told=0 refusals=0 after="" idle="" watcher=0
for run in $(seq 1 "$runs"); do
  echo "run $run"
  root="$(new_bench_root)"
  status=0
  LATCHKEEP_BENCH_ROOT="$root" LATCHKEEP_CHURN_MODULE="$module" php -n -d memory_limit=1G \
    -d display_errors=stderr -d "extension=$module" "$here/churn.php" run "$processes" "$seconds" "$size" \
    "$([ "$detector" = on ] && echo 1 || echo 0)" >"$root/run.out" 2>"$root/run.err" || status=$?
  grep -v '^result ' "$root/run.out" || true
  result="$(grep '^result ' "$root/run.out" || true)"
  if [ "$status" -ne 0 ] || [ -z "$result" ]; then
    if [ "$status" -gt 128 ]; then
      echo "  the watching process ended by signal $((status - 128))"
    else
      echo "  the watching process ended with status $status"
    fi
    tail -n 3 "$root/run.err" | sed 's/^/    | /'
    failed=$((failed + 1)) watcher=$((watcher + 1))
  fi
  if [ -n "$result" ]; then
    # result failed=F dead=D refusals=R held=H bytes=B settled=S names=N idle_bytes=IB idle_names=IN
    eval "$(echo "${result#result }" | tr ' ' '\n' | sed 's/^/r_/')"
    [ "$status" -eq 0 ] && failed=$((failed + r_failed))
    dead=$((dead + r_dead)) refusals=$((refusals + r_refusals))
    [ "$r_held" -ge 0 ] && held=$((held + r_held)) told=$((told + 1))
    after="$after $r_bytes/$r_settled/$r_names" idle="$idle $r_idle_bytes/$r_idle_names"
  fi
  rm -rf "$root"
done
echo "summary: $failed of $runs run(s) with failures; $dead worker process(es) dead; $held name(s) left held in the $told run(s) a probe could tell;" \
  "$refusals refusal(s) for want of room; the watching process died in $watcher"
echo "  bytes in use/the same once the detector cleared/names until refused after each run:$after"
echo "  the same on a fresh segment:$idle"
