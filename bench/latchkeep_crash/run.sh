#!/usr/bin/env bash
# Crash stress of the lock engine from PHP (never run by the tests). Each round starts 20 PHP
# processes of root and www-data together on a fresh segment; 16 take the WRITE lock on `counter`
# ten times each and count under it, 4 do the same and are killed with SIGKILL 0-3 ms after they
# map the segment. Prints every failed round and what went wrong, then "N failed rounds of M".
#   bench/latchkeep_crash/run.sh [--rounds N] [--module path/to/latchkeep.so] [--seed S]
#                                [--bound SECONDS] [--driver path/to/latchkeep_crash_stress]
# Needs root, setpriv and the user www-data. The machine is the panel's shared set-up: the lock
# folder root:www-data 2770, the named mutex's file 0666, the module where www-data may load it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../../build"
module="$build/latchkeep/php/latchkeep.so"
driver="$build/bench/latchkeep_crash/latchkeep_crash_stress"
driver_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds|--seed|--bound) driver_options+=("$1" "${2:?$1 needs a value}"); shift 2 ;;
    --module) module="${2:?--module needs a path}"; shift 2 ;;
    --driver) driver="${2:?--driver needs a path}"; shift 2 ;;
    *) sed -n '6,7p' "$0" | sed 's/^# *//; 1s/^/usage: /' >&2; exit 2 ;;
  esac
done
if [ "$(id -u)" -ne 0 ] || [ ! -x /usr/bin/setpriv ] || ! id -u www-data >/dev/null 2>&1; then
  echo "needs root, /usr/bin/setpriv and the user www-data" >&2
  exit 2
fi
[ -f "$module" ] || { echo "no module at $module (build the target latchkeep)" >&2; exit 2; }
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
mkdir -p "$root"/{run/mutex,locks,product/admin/conf,product/etc/crashdumps,work}
chmod 01777 "$root/run/mutex" "$root/product/etc/crashdumps"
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
printf '[shm]\nflock_dir=%s/locks\n' "$root" >"$root/product/admin/conf/latchkeep.ini"
install -m 0755 "$module" "$root/latchkeep.so"
install -m 0755 "$audit" "$root/kill_after_mapping.so"
install -m 0644 "$here/worker.php" "$root/work/worker.php"

export TOVIX_REGISTRY="$root/registry.reg" TOVIX_RUN_DIR="$root/run"
"$driver" --root "$root" --segment "$segment" "${driver_options[@]}"
