#!/usr/bin/env bash
# Crash stress of the lock engine from PHP (never run by the tests). Each round starts 22 PHP
# processes of root and www-data together on a fresh segment; 16 take the WRITE lock on `counter`
# ten times each and count under it, 4 do the same and are killed with SIGKILL 0-3 ms after they
# map the segment, 2 more are killed at a random pass of a random kill point inside a change of the
# segment (with the crash-test module latchkeep_killable.so). With --held N another process holds
# N names through each round. With --big-release N two more lock N names each and are killed in
# the unlockAll that gives them back, one at a random pass of a kill point the call passes, one at
# a random moment of it. --detector on turns the deadlock detector on (check_period=1,
# clear_period=1). With --check-memory (implied by both) a round also fails when the bytes in use,
# once the ended clients are swept, differ from those at its start, or a fresh client cannot lock
# a name the victims held. Prints every failed round and what went wrong, how many changes of dead
# holders others undid, then "N failed rounds of M".
#   bench/latchkeep_crash/run.sh [--rounds N] [--held N] [--big-release N] [--detector on|off]
#                                [--check-memory] [--module path/to/latchkeep.so]
#                                [--killable path/to/latchkeep_killable.so] [--seed S]
#                                [--bound SECONDS] [--driver path/to/latchkeep_crash_stress]
# --module without --killable kills no victim at a kill point (the crash-test module must hold the
# same engine). Needs root, setpriv and the user www-data. The machine is the panel's shared
# set-up: the lock folder root:www-data 2770, the named mutex's file 0666, the modules where
# www-data may load them.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../../build"
module="$build/latchkeep/php/latchkeep.so"
killable="$build/latchkeep/php/tests/latchkeep_killable.so"
killable_given=0
driver="$build/bench/latchkeep_crash/latchkeep_crash_stress"
driver_options=()
detector=off
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds|--seed|--bound|--held|--big-release)
      driver_options+=("$1" "${2:?$1 needs a value}"); shift 2 ;;
    --detector) detector="${2:?--detector needs on or off}"; shift 2
      case "$detector" in on|off) ;; *) echo "--detector is on or off" >&2; exit 2 ;; esac ;;
    --check-memory) driver_options+=("$1"); shift ;;
    --module) module="${2:?--module needs a path}"; shift 2
      [ "$killable_given" -eq 1 ] || killable="" ;;
    --killable) killable="${2:?--killable needs a path}"; killable_given=1; shift 2 ;;
    --driver) driver="${2:?--driver needs a path}"; shift 2 ;;
    *) sed -n '14,17p' "$0" | sed 's/^# *//; 1s/^/usage: /' >&2; exit 2 ;;
  esac
done
if [ "$(id -u)" -ne 0 ] || [ ! -x /usr/bin/setpriv ] || ! id -u www-data >/dev/null 2>&1; then
  echo "needs root, /usr/bin/setpriv and the user www-data" >&2
  exit 2
fi
[ -f "$module" ] || { echo "no module at $module (build the target latchkeep)" >&2; exit 2; }
[ -z "$killable" ] || [ -f "$killable" ] ||
  { echo "no crash-test module at $killable (build the target latchkeep_killable)" >&2; exit 2; }
audit="$(dirname "$driver")/kill_after_mapping.so"
[ -x "$driver" ] && [ -f "$audit" ] ||
  { echo "no driver at $driver or no $audit beside it (build the target latchkeep_crash_stress)" >&2; exit 2; }

umask 022
root="$(mktemp -d "${TMPDIR:-/tmp}/latchkeep-crash-XXXXXX")"
segment="LatchKeepCrash_$$"
reports="${TMPDIR:-/tmp}/latchkeep-crash-reports-$$"
finish() {
  if [ -n "$(ls -A "$root/product/etc/crashdumps" 2>/dev/null)" ]; then
    mv "$root/product/etc/crashdumps" "$reports" && echo "fault reports kept in $reports"
  fi
  rm -rf "$root"
  rm -f /dev/shm/"$segment"_*
}
trap finish EXIT
chmod 0755 "$root"
mkdir -p "$root"/{run/mutex,locks,logs,product/admin/conf,product/etc/crashdumps,work}
chmod 01777 "$root/run/mutex" "$root/logs" "$root/product/etc/crashdumps"
chgrp www-data "$root/locks"
chmod 02770 "$root/locks"
chmod 0777 "$root/work"
cat >"$root/registry.reg" <<EOF
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\KDX Config\\Config]
"lmmutex"="LatchKeepCrash"
"PRODUCT_ROOT_D"="$root/product"
"GenerateLatchKeepCrashDumps"="true"
EOF
# Each process logs the engine's warnings of the segment to the file the driver names for it.
cat >"$root/product/admin/conf/latchkeep.ini" <<EOF
log4cplus.logger.segment=WARN, UNDO
log4cplus.additivity.segment=false
log4cplus.appender.UNDO=log4cplus::FileAppender
log4cplus.appender.UNDO.File=\${LATCHKEEP_CRASH_LOG}
log4cplus.appender.UNDO.layout=log4cplus::PatternLayout
log4cplus.appender.UNDO.layout.ConversionPattern=%p %m%n
[shm]
flock_dir=$root/locks
EOF
if [ "$detector" = on ]; then
  printf '[deadlock]\ncheck_period=1\nclear_period=1\n' >>"$root/product/admin/conf/latchkeep.ini"
fi
install -m 0755 "$module" "$root/latchkeep.so"
[ -z "$killable" ] || install -m 0755 "$killable" "$root/latchkeep_killable.so"
install -m 0755 "$audit" "$root/kill_after_mapping.so"
install -m 0644 "$here/worker.php" "$root/work/worker.php"

export TOVIX_REGISTRY="$root/registry.reg" TOVIX_RUN_DIR="$root/run"
"$driver" --root "$root" --segment "$segment" --detector "$detector" "${driver_options[@]}"
