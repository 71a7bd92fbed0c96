#!/usr/bin/env bash
# The main job end to end: a private MariaDB server holding a panel database as it stood before
# the upgrade, the stand-in management service, and schemalift upgrading that database from
# 10.9 to the last version it has a step for; then the steps run, the exit code and a few rows.
# The SQL server and the management service run as the panel's services, registered with the
# service control tool as an installer registers them; at the end schemalift switches the panel
# to a second database and back.
#   scripts/demo.sh [build folder]     (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}

bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target schemalift tovixsrv wintool_sc $(
  grep -q '^add_executable(cfgkeeper' standins/cfgkeeper/CMakeLists.txt 2>/dev/null && echo cfgkeeper)
schemalift=$(realpath "$build/schemalift/schemalift")
tovixsrv=$(realpath "$build/standins/tovixsrv/tovixsrv")
sc=$(realpath "$build/standins/wintools/system/sc")

work=$(mktemp -d /tmp/schemalift-demo.XXXXXX)
state=$work/mariadb.env
export TOVIX_RUN_DIR=$work/run TOVIX_REGISTRY=$work/registry.reg
cleanup() {
  # The management service depends on the SQL server: it stops first.
  "$sc" stop tovixsrv >/dev/null 2>&1 || true
  "$sc" stop TovixSQLServer >/dev/null 2>&1 || true
  bash "$root/tests/harness/mariadb_server.sh" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

# The version of the last row of the step table; the walk starts below the first step.
from=10.9
to=$(sed -n 's/^ *{L"\([0-9.]*\)", *UpdateDatabaseOver_[0-9_]*}.*/\1/p' schemalift/step_table.cpp | tail -n 1)
to=${to:-$from}

step "private MariaDB server, registered as the product's SQL server"
bash tests/harness/mariadb_server.sh start "$state"
value() { sed -n "s/^$1=//p" "$state"; }
# The server the harness installed runs on as the service TovixSQLServer: the same command,
# started by the service control.
harness_pid=$(value TOVIX_TEST_MARIADB_PID)
server_command=$(tr '\0' '\n' <"/proc/$harness_pid/cmdline" | sed 's/.*/"&"/' | tr '\n' ' ')
kill -TERM "$harness_pid"
while kill -0 "$harness_pid" 2>/dev/null; do sleep 0.1; done
"$sc" create TovixSQLServer binPath= "$server_command" start= auto DisplayName= "Tovix SQL Server"
"$sc" start TovixSQLServer >/dev/null
for _ in $(seq 600); do
  mariadb --no-defaults --socket="$(value TOVIX_DB_SOCK)" --user="$(id -un)" -e 'select 1' \
    >/dev/null 2>&1 && break
  sleep 0.1
done
"$sc" query TovixSQLServer | grep STATE
# "localhost" reaches the product's own server through its socket, as the panel reaches it.
export MYSQL_UNIX_PORT=$(value TOVIX_DB_SOCK)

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

step "the management service, registered as the service tovixsrv"
product=$work/root
mkdir -p "$product/admin/logs" "$product/admin/bin" "$product/admin/db" "$work/run"
cp product/admin/db/*.xml "$product/admin/db/" 2>/dev/null || true
[ -x "$build/standins/cfgkeeper/cfgkeeper" ] && ln -s "$(realpath "$build/standins/cfgkeeper/cfgkeeper")" "$product/admin/bin/cfgkeeper"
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
MySQL_DB_HOST=localhost
MySQL_DB_PORT=$(value TOVIX_DB_PORT)
MYSQL_PORT=$(value TOVIX_DB_PORT)
mySQLDBName=$database
TOVIX_DATABASE_LOGIN=$(value TOVIX_DB_LOGIN)
[passwords]
pwd=$(value TOVIX_DB_PASSWD)
CONF
)
"$sc" create tovixsrv binPath= "\"$tovixsrv\" --config \"$work/tovixsrv.conf\"" start= auto \
  depend= TovixSQLServer DisplayName= "Tovix management service"
"$sc" start tovixsrv >/dev/null
# A started service runs before it serves its pipe: wait until it accepts a connection.
wait_for_service() {
  for _ in $(seq 600); do
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET).connect(sys.argv[1])' \
      "$TOVIX_RUN_DIR/pipe/kdxpipe" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "tovixsrv does not serve its pipe" >&2
  return 1
}
wait_for_service
"$sc" qc tovixsrv | grep -E 'START_TYPE|DEPENDENCIES'
echo "tovixsrv serves $database on localhost:$(value TOVIX_DB_PORT)"

step "schemalift --upgrade --from-version=$from --to-version=$to"
backup=()
[ -e "$product/admin/bin/cfgkeeper" ] || backup=(--no-backup)
set +e
"$schemalift" --upgrade --from-version=$from --to-version=$to "${backup[@]}"
code=$?
set -e
log() { cat "$product"/admin/logs/tovixlog_schemalift*.log | iconv -f UTF-16LE -t UTF-8 | sed 's/^\xEF\xBB\xBF//; s/\r$//'; }
upgrade_log=$(log)
steps=$(sed -n 's/.* Info: Upgrade step //p' <<<"$upgrade_log" | tr '\n' ' ')
echo "steps run: ${steps:-none (no step between $from and $to)}"
echo "statements: $(grep -c ' Info: SQL: ' <<<"$upgrade_log" || true); errors logged: $(grep -c ' Error: ' <<<"$upgrade_log" || true)"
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

step "the upgrade log ($(cd "$product"/admin/logs && ls tovixlog_*))"
tail -n 8 <<<"$upgrade_log"

# The schema a switch builds the new database from, admin\db\kdxdb.xml: the tables of the
# upgraded database as they stand (the id counter table is the switch's own).
sql -N -r "$database" >"$product/admin/db/kdxdb.xml" <<'SQL'
SET SESSION group_concat_max_len = 4194304;
SELECT '<tovixdb version="7.6">';
SELECT CONCAT(
  ' <table name="', c.TABLE_NAME, '">\n',
  GROUP_CONCAT(CONCAT('  <column name="', c.COLUMN_NAME, '" type="', c.COLUMN_TYPE,
    IF(c.CHARACTER_SET_NAME IS NULL OR c.CHARACTER_SET_NAME LIKE 'utf8%3', '',
       CONCAT(' CHARACTER SET ', c.CHARACTER_SET_NAME, ' COLLATE ', c.COLLATION_NAME)),
    '" null="', c.IS_NULLABLE, '" default="',
    CASE WHEN c.COLUMN_DEFAULT IS NULL OR c.COLUMN_DEFAULT = 'NULL' THEN ''
         WHEN c.COLUMN_DEFAULT LIKE 'current_timestamp%' THEN 'CURRENT_TIMESTAMP'
         WHEN LEFT(c.COLUMN_DEFAULT, 1) = '''' THEN
           REPLACE(REPLACE(SUBSTRING(c.COLUMN_DEFAULT, 2, CHAR_LENGTH(c.COLUMN_DEFAULT) - 2),
                           '&', '&amp;'), '"', '&quot;')
         ELSE c.COLUMN_DEFAULT END,
    '" extra="', REPLACE(c.EXTRA, 'current_timestamp()', 'CURRENT_TIMESTAMP'), '"/>')
    ORDER BY c.ORDINAL_POSITION SEPARATOR '\n'),
  IFNULL((SELECT CONCAT('\n', GROUP_CONCAT(CONCAT('  <index key_name="', s.INDEX_NAME,
      '" column_name="', s.COLUMN_NAME, '" non_unique="', s.NON_UNIQUE,
      '" Collation="', IFNULL(s.COLLATION, 'A'), '"/>')
      ORDER BY s.INDEX_NAME, s.SEQ_IN_INDEX SEPARATOR '\n'))
    FROM information_schema.STATISTICS s
    WHERE s.TABLE_SCHEMA = c.TABLE_SCHEMA AND s.TABLE_NAME = c.TABLE_NAME), ''),
  '\n </table>')
FROM information_schema.COLUMNS c
WHERE c.TABLE_SCHEMA = DATABASE() AND c.TABLE_NAME <> 'ms_jet_counter'
GROUP BY c.TABLE_SCHEMA, c.TABLE_NAME ORDER BY c.TABLE_NAME;
SELECT '</tovixdb>';
SQL

# The tables and rows of a database, counted exactly.
counts() {
  local db=$1 tables total=0 n t
  tables=$(sql -N -e "SELECT TABLE_NAME FROM information_schema.TABLES
                      WHERE TABLE_SCHEMA = '$db' AND TABLE_NAME <> 'ms_jet_counter'")
  for t in $tables; do
    n=$(sql -N -e "SELECT COUNT(*) FROM \`$db\`.\`$t\`")
    total=$((total + n))
  done
  echo "  $db: $(wc -w <<<"$tables") tables, $total rows"
}
switch_to() { # switch_to DATABASE
  set +e
  "$schemalift" --switch-tovix-database --host=localhost --port="$(value TOVIX_DB_PORT)" \
    --db="$1" --login="$(value TOVIX_DB_LOGIN)" --password="$(value TOVIX_DB_PASSWD)" >/dev/null
  local switched=$?
  set -e
  echo "switch: exit code $switched"
  wait_for_service
  echo "the panel database is now $(sed -n 's/^mySQLDBName=//p' "$work/tovixsrv.conf");" \
    "tovixsrv $("$sc" query tovixsrv | sed -n 's/.*STATE *: [0-9]* *//p')"
  counts "$database"
  counts "$second"
  [ "$switched" -eq 0 ] || code=$switched
}

second=${database}_second
step "schemalift --switch-tovix-database to $second and back"
switch_to "$second"
switch_to "$database"
echo "\"DB Switch complete...\" logged $(log | grep -c 'DB Switch complete\.\.\.' || true) times"
log | grep -E ' Error: ' | tail -n 5 || true
echo
echo "demo finished"
[ "$code" -eq 0 ]
