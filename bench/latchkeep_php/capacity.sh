#!/usr/bin/env bash
# What the lock engine's segment holds, measured from PHP against a built latchkeep.so (default:
# build/latchkeep/php/latchkeep.so): names one client locks at 1 / 8 / 32 / 128 MiB, clients one
# process makes, 200 processes x 20 names. The open-file limit is raised to its hard limit.
#   bench/latchkeep_php/capacity.sh [--module path/to/latchkeep.so] [--sizes 1,8,32,128]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/bench_setup.sh"
module="$here/../../build/latchkeep/php/latchkeep.so"
sizes="1,8,32,128"
while [ $# -gt 0 ]; do
  case "$1" in
    --module) module="${2:?--module needs a path}"; shift 2 ;;
    --sizes) sizes="${2:?--sizes needs a list}"; shift 2 ;;
    *) sed -n '5p' "$0" | sed 's/^# *//; s/^/usage: /' >&2; exit 2 ;;
  esac
done
module="$(module_path "$module")"
ulimit -n "$(ulimit -Hn)"
root="$(new_bench_root)"
trap 'rm -rf "$root"' EXIT
echo "module $module"
LATCHKEEP_BENCH_ROOT="$root" LATCHKEEP_BENCH_OPEN_FILES="$(ulimit -n)" php -n -d memory_limit=1G -d "extension=$module" \
  "$here/capacity.php" "$sizes"
