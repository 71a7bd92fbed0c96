#!/usr/bin/env bash
# The whole upgrade (10.9 to the last step) of a large panel database, beside a dump and reload
# of the same database with mariadb-dump | mariadb, and beside a replay of the very statements
# the upgrade logged, in order, through one mariadb client session over TCP (no waiting between
# them: the server's own cost of the statements as written), all on one private server. The
# database is the pre-upgrade fixture grown by large_panel.sql to ROWS rows in each of its big
# tables. Prints the three times, the upgrade's ratios to the replay and to the dump, the
# schemalift process's user and system CPU, the machine's load, and the time and statement
# count of every step.
#   bench/schemalift/run_full_upgrade_bench.sh [build dir] [rows]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rows=${2:-100000}
cmake --build "$build" --target schemalift tovixsrv >/dev/null
schemalift=$(realpath "$build/schemalift/schemalift")
tovixsrv=$(realpath "$build/standins/tovixsrv/tovixsrv")

work=$(mktemp -d)
state="$work/server.env"
service=
cleanup() {
  [ -n "$service" ] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null
  bash tests/harness/mariadb_server.sh stop "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
bash tests/harness/mariadb_server.sh start "$state" >/dev/null
set -a; . "$state"; set +a
database=bench_upgrade
copy=bench_upgrade_copy
# The clients read the password from an option file, never from their command line.
(umask 077; printf '[client]\nsocket=%s\nuser=%s\npassword=%s\n' \
  "$TOVIX_DB_SOCK" "$TOVIX_DB_LOGIN" "$TOVIX_DB_PASSWD" >"$work/client.cnf")
client() { mariadb --defaults-extra-file="$work/client.cnf" --default-character-set=utf8mb4 "$@"; }

client -e "CREATE DATABASE $database; CREATE DATABASE $copy"
for script in tests/fixtures/pre_upgrade/*.sql; do client "$database" <"$script"; done
sed "s/seq_1_to_ROWS/seq_1_to_$rows/g" bench/schemalift/large_panel.sql | client "$database"
echo "database: $(client -N -e "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '$database'") tables, $(client -N -e "SELECT SUM(table_rows) FROM information_schema.tables WHERE table_schema = '$database'") rows (estimate), $rows in each big table"

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'; }
dump_and_reload() {
  mariadb-dump --defaults-extra-file="$work/client.cnf" --default-character-set=utf8mb4 "$database" |
    client "$copy"
}
dump_time=$(seconds dump_and_reload)

root="$work/root"
mkdir -p "$root/admin/db" "$root/admin/logs" "$root/PrivateTemp" "$work/run"
cp product/admin/db/*.xml "$root/admin/db/"
export TOVIX_DB_NAME=$database TOVIX_REGISTRY="$work/registry.reg" TOVIX_RUN_DIR="$work/run"
cat >"$TOVIX_REGISTRY" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\TOVIX\\Installer\\TovixCP]
"INSTALLDIR"="C:\\\\Program Files\\\\Tovix\\\\"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]
"PRODUCT_ROOT_D"="$root"
REG
(umask 077; cat >"$work/tovixsrv.conf" <<CONF
[settings]
PRODUCT_ROOT_D=$root
TOVIX_DATABASE_PROVIDER_NAME=MySQL
MySQL_DB_HOST=$TOVIX_DB_HOST
MySQL_DB_PORT=$TOVIX_DB_PORT
mySQLDBName=$database
TOVIX_DATABASE_LOGIN=$TOVIX_DB_LOGIN
[passwords]
pwd=$TOVIX_DB_PASSWD
CONF
)
"$tovixsrv" --config "$work/tovixsrv.conf" 2>"$work/tovixsrv.log" &
service=$!
for _ in $(seq 100); do [ -S "$TOVIX_RUN_DIR/pipe/kdxpipe" ] && break; sleep 0.05; done
to=$(sed -n 's/^ *{L"\([0-9.]*\)", *UpdateDatabaseOver_[0-9_]*}.*/\1/p' schemalift/step_table.cpp | tail -n 1)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start=$(date +%s.%N)
set +e
# BENCH_WRAPPER runs the upgrade under a tool, such as "perf record -g -o FILE --" or
# "strace -c -f -o FILE" (the CPU times then include the tool's).
read -r -a wrapper <<<"${BENCH_WRAPPER:-}"
/usr/bin/time -f "%U %S" -o "$work/cpu" "${wrapper[@]}" "$schemalift" --upgrade --from-version=10.9 --to-version="$to" --no-backup >/dev/null
code=$?
set -e
upgrade_time=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
read -r user_cpu system_cpu < <(tail -n 1 "$work/cpu")
log="$work/upgrade.log"
cat "$root"/admin/logs/*.log | iconv -f UTF-16LE -t UTF-8 | sed 's/^\xEF\xBB\xBF//; s/\r$//' >"$log"
[ -n "${BENCH_LOG:-}" ] && cp "$log" "$BENCH_LOG"

# The replay: every statement the provider logged (a statement may span several lines), each
# ended by a ';' line of its own, sent to the copy, which holds the database as it was before the
# upgrade. --force goes on past a statement that fails, as the upgrade's did.
stamped='^[0-9]{4}/[0-9]{2}/[0-9]{2} '
awk -v stamped="$stamped" -v database="$database" -v copy="$copy" '
  function flush() { if (statement != "") { gsub("`" database "`", "`" copy "`", statement); print statement; print ";" } statement = "" }
  $0 ~ stamped { flush(); if (match($0, / Info: MySQLDatabaseProvider (Execute|Query): /)) { statement = substr($0, RSTART + RLENGTH); count++ } ; next }
  statement != "" { statement = statement "\n" $0 }
  END { flush(); print count > "/dev/stderr" }
' "$log" >"$work/replay.sql" 2>"$work/replay.count"
replay() {
  client --force --protocol=tcp --host="$TOVIX_DB_HOST" --port="$TOVIX_DB_PORT" "$copy" <"$work/replay.sql" >/dev/null 2>&1 || true
}
replay_time=$(seconds replay)
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "mariadb-dump | mariadb:      $dump_time s"
echo "replay of the statements:    $replay_time s ($(cat "$work/replay.count") statements, one mariadb session over TCP)"
echo "schemalift 10.9 -> $to:  $upgrade_time s (exit code $code, $(grep -c ' Error: ' "$log" || true) errors logged)"
echo "schemalift CPU:              $user_cpu s user + $system_cpu s system"
echo "upgrade / replay:            $(awk -v a="$upgrade_time" -v b="$replay_time" 'BEGIN { printf "%.2f", a / b }') (goal: 1.3 or less)"
echo "upgrade / dump and reload:   $(awk -v a="$upgrade_time" -v b="$dump_time" 'BEGIN { printf "%.2f", a / b }') (goal: 10 or less)"
echo "replay / dump and reload:    $(awk -v a="$replay_time" -v b="$dump_time" 'BEGIN { printf "%.2f", a / b }')"
echo "machine load (1, 5, 15 min): $load_before before the upgrade, $load_after after the replay"
echo
echo "per step (seconds, statements sent, log lines), slowest first:"
# Each step runs from its "Upgrade step" line to the next one (or the end of the run). A
# statement is counted once, by the provider's line ("SQL: " repeats a machinery statement);
# every log line costs a lock and a write of the shared log.
# Only lines that begin with a time stamp count: a message may span several lines.
awk -v stamped="$stamped" '
  function stamp(line,  t) { split(substr(line, 12, 12), t, ":"); return t[1] * 3600 + t[2] * 60 + t[3] + t[4] / 1000 }
  function report() { if (name != "") printf "%8.2f %7d %7d  %s\n", last - start, sql, lines, name }
  $0 !~ stamped { next }
  { last = stamp($0); lines++ }
  / Info: Upgrade step / { report(); name = $0; sub(/.* Info: Upgrade step /, "", name); start = last; sql = 0; lines = 1; next }
  / Info: MySQLDatabaseProvider (Execute|Query): / { sql++ }
  / Info: end / { report(); name = "" }
' "$log" | sort -rn | sed -n '1,15p'
echo
echo "slowest statements (seconds until the next log line):"
awk -v stamped="$stamped" '
  function stamp(line,  t) { split(substr(line, 12, 12), t, ":"); return t[1] * 3600 + t[2] * 60 + t[3] + t[4] / 1000 }
  $0 !~ stamped { next }
  { if (prev != "") printf "%8.2f  %s\n", stamp($0) - stamp(prev), substr(prev, 1, 220); prev = $0 }
' "$log" | sort -rn | sed -n '1,8p'
if [ "$code" -ne 0 ]; then echo; echo "errors:"; grep -A3 ' Error: ' "$log" | sed -n '1,40p'; fi
[ "$code" -eq 0 ]
