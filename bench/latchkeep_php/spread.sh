#!/usr/bin/env bash
# Whether the lock engine refuses a lock only when its segment is nearly full, with names of 5 to L
# bytes held here and there, measured from PHP against a built latchkeep.so (default:
# build/latchkeep/php/latchkeep.so) in the default 8 MiB segment; with --detector on, the deadlock
# detector's check_period=1000 and clear_period=1 (its graph records every name).
#   bench/latchkeep_php/spread.sh [--module path/to/latchkeep.so] [--lengths 200,600,1000,3000] [--detector on|off]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/bench_setup.sh"
module="$here/../../build/latchkeep/php/latchkeep.so"
lengths="200,600,1000,3000"
detector=off
while [ $# -gt 0 ]; do
  case "$1" in
    --module) module="${2:?--module needs a path}"; shift 2 ;;
    --lengths) lengths="${2:?--lengths needs a list}"; shift 2 ;;
    --detector) detector="${2:?--detector needs on or off}"; shift 2 ;;
    *) sed -n '7p' "$0" | sed 's/^# *//; s/^/usage: /' >&2; exit 2 ;;
  esac
done
case "$detector" in on|off) ;; *) echo "--detector is on or off" >&2; exit 2 ;; esac
module="$(module_path "$module")"
root="$(new_bench_root)"
trap 'rm -rf "$root"' EXIT
echo "module $module, deadlock detector $detector"
LATCHKEEP_BENCH_ROOT="$root" php -n -d memory_limit=1G -d "extension=$module" \
  "$here/spread.php" "$lengths" "$([ "$detector" = on ] && echo 1 || echo 0)"
