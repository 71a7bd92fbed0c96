#!/usr/bin/env bash
# What a process killed inside a big unlockAll() costs the lock engine's segment, from PHP against
# a built latchkeep.so (default: build/latchkeep/php/latchkeep.so), on a machine of its own whose
# one segment lives through the whole series: a keeper holds 100 names; per kill a victim locks
# --names names and is killed with SIGKILL at a random moment of its unlockAll(), a fresh client
# locks and releases those names once the victim is swept, and the bytes in use are read once they
# stay. --detector on sets the deadlock detector's check_period=1 and clear_period=1.
#   bench/latchkeep_php/killed_release.sh [--module path] [--names 15000] [--kills 50] [--size-mib 8] [--detector on|off]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/bench_setup.sh"
module="$here/../../build/latchkeep/php/latchkeep.so"
names=15000 kills=50 size=8 detector=off
while [ $# -gt 0 ]; do
  case "$1" in
    --module) module="${2:?--module needs a path}"; shift 2 ;;
    --names) names="${2:?--names needs a number}"; shift 2 ;;
    --kills) kills="${2:?--kills needs a number}"; shift 2 ;;
    --size-mib) size="${2:?--size-mib needs a number}"; shift 2 ;;
    --detector) detector="${2:?--detector needs on or off}"; shift 2 ;;
    *) sed -n '8p' "$0" | sed 's/^# *//; s/^/usage: /' >&2; exit 2 ;;
  esac
done
case "$detector" in on|off) ;; *) echo "--detector is on or off" >&2; exit 2 ;; esac
for number in "$names" "$kills" "$size"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || { echo "--names, --kills and --size-mib are whole numbers above 0" >&2; exit 2; }
done
module="$(module_path "$module")"
root="$(new_bench_root)"
trap 'rm -rf "$root"' EXIT
echo "module $module"
echo "$kills kill(s) of a victim holding $names names, $size MiB segment, deadlock detector $detector"
status=0
LATCHKEEP_BENCH_ROOT="$root" LATCHKEEP_BENCH_MODULE="$module" php -n -d memory_limit=1G -d display_errors=stderr \
  -d "extension=$module" "$here/killed_release.php" run "$names" "$kills" "$size" \
  "$([ "$detector" = on ] && echo 1 || echo 0)" || status=$?
if [ -s "$root/children.err" ]; then
  echo "the victims' and fresh clients' stderr, last lines:"
  tail -n 5 "$root/children.err" | sed 's/^/  | /'
fi
exit "$status"
