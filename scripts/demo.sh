#!/usr/bin/env bash
# The main job end to end: a private MariaDB server holding a panel database as it stood before
# the upgrade, the stand-in management service, and schemalift upgrading that database from
# 10.9 to the last version it has a step for; then the steps run, the exit code and a few rows.
#   scripts/demo.sh [build folder]     (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}

bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target schemalift tovixsrv $(
  grep -q '^add_executable(cfgkeeper' standins/cfgkeeper/CMakeLists.txt 2>/dev/null && echo cfgkeeper)
schemalift=$(realpath "$build/schemalift/schemalift")
tovixsrv=$(realpath "$build/standins/tovixsrv/tovixsrv")

work=$(mktemp -d /tmp/schemalift-demo.XXXXXX)
state=$work/mariadb.env
service=
cleanup() {
  [ -n "$service" ] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null
  bash "$root/tests/harness/mariadb_server.sh" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

# The version of the last row of the step table; the walk starts below the first step.
from=10.9
to=$(sed -n 's/^ *{L"\([0-9.]*\)", *UpdateDatabaseOver_[0-9_]*}.*/\1/p' schemalift/step_table.cpp | tail -n 1)
to=${to:-$from}

step "private MariaDB server"
bash tests/harness/mariadb_server.sh start "$state"
value() { sed -n "s/^$1=//p" "$state"; }
database=kdx_demo
# The client reads the password from an option file of its own, never from its command line.
(umask 077; printf '[client]\nsocket=%s\nuser=%s\npassword=%s\n' \
  "$(value TOVIX_DB_SOCK)" "$(value TOVIX_DB_LOGIN)" "$(value TOVIX_DB_PASSWD)" >"$work/client.cnf")
sql() { mariadb --defaults-extra-file="$work/client.cnf" --default-character-set=utf8mb4 "$@"; }

step "the panel database before the upgrade"
sql -e "CREATE DATABASE $database"
for script in tests/fixtures/pre_upgrade/*.sql; do
  sql "$database" <"$script"
done
echo "$(sql -N -e 'SHOW TABLES' "$database" | wc -l) tables: $(sql -N -e 'SHOW TABLES' "$database" | head -n 12 | tr '\n' ' ')..."

step "the management service"
product=$work/root
mkdir -p "$product/admin/logs" "$product/admin/bin" "$product/admin/db" "$work/run"
cp product/admin/db/*.xml "$product/admin/db/" 2>/dev/null || true
[ -x "$build/standins/cfgkeeper/cfgkeeper" ] && ln -s "$(realpath "$build/standins/cfgkeeper/cfgkeeper")" "$product/admin/bin/cfgkeeper"
export TOVIX_RUN_DIR=$work/run TOVIX_REGISTRY=$work/registry.reg
cat >"$TOVIX_REGISTRY" <<REG
Windows Registry Editor Version 5.00
[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\TOVIX\\Installer\\TovixCP]
"INSTALLDIR"="C:\\\\Program Files\\\\Tovix\\\\"
[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]
"PRODUCT_ROOT_D"="$product"
REG
(umask 077; cat >"$work/tovixsrv.conf" <<CONF
[settings]
PRODUCT_ROOT_D=$product
PANEL_VERSION=$to
TOVIX_DATABASE_PROVIDER_NAME=MySQL
MySQL_DB_HOST=$(value TOVIX_DB_HOST)
MySQL_DB_PORT=$(value TOVIX_DB_PORT)
MYSQL_PORT=$(value TOVIX_DB_PORT)
mySQLDBName=$database
TOVIX_DATABASE_LOGIN=$(value TOVIX_DB_LOGIN)
[passwords]
pwd=$(value TOVIX_DB_PASSWD)
CONF
)
"$tovixsrv" --config "$work/tovixsrv.conf" 2>"$work/tovixsrv.log" &
service=$!
for _ in $(seq 100); do [ -S "$TOVIX_RUN_DIR/pipe/kdxpipe" ] && break; sleep 0.05; done
echo "tovixsrv serves $database on $(value TOVIX_DB_HOST):$(value TOVIX_DB_PORT) (pid $service)"

step "schemalift --upgrade --from-version=$from --to-version=$to"
backup=()
[ -e "$product/admin/bin/cfgkeeper" ] || backup=(--no-backup)
set +e
"$schemalift" --upgrade --from-version=$from --to-version=$to "${backup[@]}"
code=$?
set -e
log=$(cat "$product"/admin/logs/tovixlog_schemalift*.log | iconv -f UTF-16LE -t UTF-8 | sed 's/^\xEF\xBB\xBF//; s/\r$//')
steps=$(sed -n 's/.* Info: Upgrade step //p' <<<"$log" | tr '\n' ' ')
echo "steps run: ${steps:-none (no step between $from and $to)}"
echo "statements: $(grep -c ' Info: SQL: ' <<<"$log" || true); errors logged: $(grep -c ' Error: ' <<<"$log" || true)"
[ -d "$product/admin/backup/settings" ] &&
  echo "settings backup: $(cd "$product/admin/backup/settings" && find . -type f | sort | tr '\n' ' ')"
echo "exit code $code"

step "schemalift --save-upgrade-history (the product version from the service)"
"$schemalift" --save-upgrade-history
echo "exit code $?"

step "a few rows after the upgrade"
sql -t -e "SELECT param, val FROM misc ORDER BY param LIMIT 5;
SELECT id, type, login, pname FROM clients ORDER BY id LIMIT 5;
SELECT upgrade_date, version_info, mu FROM upgrade_history ORDER BY id" "$database"

step "the upgrade log ($(ls "$product"/admin/logs))"
tail -n 8 <<<"$log"
echo
echo "demo finished"
[ "$code" -eq 0 ]
