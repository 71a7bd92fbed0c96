#!/usr/bin/env bash
# Whether the lock engine refuses a lock only when its segment is nearly full, with names of 5 to L
# bytes held here and there, measured from PHP against a built latchkeep.so (default:
# build/latchkeep/php/latchkeep.so) in the default 8 MiB segment.
#   bench/latchkeep_php/spread.sh [--module path/to/latchkeep.so] [--lengths 200,600,1000,3000]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/bench_setup.sh"
module="$here/../../build/latchkeep/php/latchkeep.so"
lengths="200,600,1000,3000"
while [ $# -gt 0 ]; do
  case "$1" in
    --module) module="${2:?--module needs a path}"; shift 2 ;;
    --lengths) lengths="${2:?--lengths needs a list}"; shift 2 ;;
    *) sed -n '5p' "$0" | sed 's/^# *//; s/^/usage: /' >&2; exit 2 ;;
  esac
done
module="$(module_path "$module")"
root="$(new_bench_root)"
trap 'rm -rf "$root"' EXIT
echo "module $module"
LATCHKEEP_BENCH_ROOT="$root" php -n -d memory_limit=1G -d "extension=$module" \
  "$here/spread.php" "$lengths"
