#!/usr/bin/env bash
# The meetings of this lock engine with one of an earlier version on one segment name, as an
# upgrade of the module meets them (never run by the tests): both orders (the earlier module's
# processes first, or this one's), a segment in use (a lock held, or a client without locks) or
# left behind (its last process killed), processes of root and www-data. Prints per meeting what
# the second module's process got (refused with which text, or the lock; how long it took), whether
# a process on another segment went on meanwhile, whether the first module's processes go on, any
# crash, and whether both modules' processes ever held the same lock; then a summary.
#   bench/latchkeep_upgrade/run.sh --old-module path/to/latchkeep.so [--new-module path/to/latchkeep.so]
# Needs root, setpriv and the user www-data. The machine is the panel's shared set-up: the lock
# folder root:www-data 2770, the named mutex's file 0666, the modules where www-data may load them.
# An earlier module is built from its commit in a worktree of its own:
#   git worktree add /tmp/old-<commit> <commit>
#   cmake -S /tmp/old-<commit> -B /tmp/old-<commit>/build -G Ninja
#   cmake --build /tmp/old-<commit>/build --target latchkeep   # latchkeep/php/latchkeep.so
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
new_module="$here/../../build/latchkeep/php/latchkeep.so"
old_module=""
while [ $# -gt 0 ]; do
  case "$1" in
    --old-module) old_module="${2:?--old-module needs a path}"; shift 2 ;;
    --new-module) new_module="${2:?--new-module needs a path}"; shift 2 ;;
    *) sed -n '9p' "$0" | sed 's/^# *//; s/^/usage: /' >&2; exit 2 ;;
  esac
done
if [ -z "$old_module" ]; then
  sed -n '9p' "$0" | sed 's/^# *//; s/^/usage: /' >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ] || [ ! -x /usr/bin/setpriv ] || ! id -u www-data >/dev/null 2>&1; then
  echo "needs root, /usr/bin/setpriv and the user www-data" >&2
  exit 2
fi
for module in "$old_module" "$new_module"; do
  [ -f "$module" ] || { echo "no module at $module" >&2; exit 2; }
done

umask 022
root="$(mktemp -d "${TMPDIR:-/tmp}/latchkeep-upgrade-XXXXXX")"
segment="LatchKeepUpgrade_$$"
finish() {
  rm -rf "$root"
  rm -f /dev/shm/"$segment"_*
}
trap finish EXIT
chmod 0755 "$root"
mkdir -p "$root"/{run/mutex,locks,product/admin/conf}
chmod 01777 "$root/run/mutex"
install -m 0666 /dev/null "$root/run/mutex/LatchKeepUpgrade"
chgrp www-data "$root/locks"
chmod 02770 "$root/locks"
cat >"$root/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\KDX Config\\Config]
"lmmutex"="LatchKeepUpgrade"
"PRODUCT_ROOT_D"="$root/product"
REG
printf '[shm]\nflock_dir=%s/locks\n' "$root" >"$root/product/admin/conf/latchkeep.ini"
install -m 0755 "$old_module" "$root/old.so"
install -m 0755 "$new_module" "$root/new.so"
install -m 0644 "$here/party.php" "$root/party.php"

echo "earlier module: $old_module"
echo "this module:    $new_module"
export TOVIX_REGISTRY="$root/registry.reg" TOVIX_RUN_DIR="$root/run"
php -n "$here/meetings.php" "$root" "$root/old.so" "$root/new.so" "$segment"
