#!/usr/bin/env bash
# Re-creates a table of ROWS rows with its rows through the upgrade's table machinery, and
# dumps and reloads the same table with mariadb-dump and the mariadb client, on a private
# server; prints both times, their ratio (goal: 2 or less) and the machinery's peak memory.
#   bench/schemalift/run_recreate_bench.sh [build dir] [rows]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rows=${2:-100000}
bench="$build/bench/schemalift/recreate_table_bench"
[ -x "$bench" ] || cmake --build "$build" --target recreate_table_bench

work=$(mktemp -d)
state="$work/server.env"
trap 'bash tests/harness/mariadb_server.sh stop "$state" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
bash tests/harness/mariadb_server.sh start "$state" >/dev/null
set -a; . "$state"; set +a
database=bench_recreate
client=(mariadb --socket="$TOVIX_DB_SOCK" --user="$TOVIX_DB_LOGIN" --password="$TOVIX_DB_PASSWD")

"${client[@]}" -e "DROP DATABASE IF EXISTS $database; CREATE DATABASE $database DEFAULT CHARSET=utf8"
fill() {
  "${client[@]}" "$database" <<SQL
DROP TABLE IF EXISTS bench_rows;
CREATE TABLE bench_rows (
  id int(10) unsigned NOT NULL AUTO_INCREMENT,
  login varchar(64) NOT NULL,
  name varchar(255) DEFAULT NULL,
  status int(10) unsigned NOT NULL DEFAULT 0,
  created datetime DEFAULT NULL,
  note text,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;
INSERT INTO bench_rows (login, name, status, created, note)
SELECT CONCAT('user', seq), CONCAT('O''Name <', seq, '> & Co'), seq % 7,
       '2011-05-06 07:08:09' + INTERVAL seq SECOND,
       IF(seq % 5 = 0, NULL, CONCAT('line one\nline two ', REPEAT('x', seq % 100)))
FROM seq_1_to_$rows;
SQL
}

root="$work/root"
mkdir -p "$root/admin/db" "$root/PrivateTemp"
cat >"$root/admin/db/kdxdb_bench.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<tovixdb version="7.6">
 <table name="bench_rows">
  <column name="id" type="int(10) unsigned" null="NO" extra="auto_increment"/>
  <column name="login" type="varchar(64)" null="NO"/>
  <column name="name" type="varchar(255)" null="YES"/>
  <column name="status" type="int(10) unsigned" null="NO" default="0"/>
  <column name="created" type="datetime" null="YES"/>
  <column name="note" type="text" null="YES"/>
  <column name="locale" type="varchar(17)" null="NO" default="en-US"/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
 </table>
</tovixdb>
XML

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'; }
dump_and_reload() {
  mariadb-dump --socket="$TOVIX_DB_SOCK" --user="$TOVIX_DB_LOGIN" --password="$TOVIX_DB_PASSWD" \
    "$database" bench_rows >"$work/dump.sql"
  "${client[@]}" "$database" <"$work/dump.sql"
}

fill
checksum_before=$("${client[@]}" -N "$database" -e "CHECKSUM TABLE bench_rows" | cut -f2)
dump_time=$(seconds dump_and_reload)

fill
export TOVIX_DB_NAME=$database TOVIX_REGISTRY="$work/registry.reg" TOVIX_RUN_DIR="$work/run"
unset TOVIX_DB_SOCK
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"PRODUCT_ROOT_D"="%s"\n' "$root" >"$TOVIX_REGISTRY"
result=$("$bench" "$root" kdxdb_bench.xml bench_rows 2>"$work/bench.log")
recreate_time=$(sed -n 's/^seconds //p' <<<"$result")
peak_kb=$(sed -n 's/^peak_rss_kb //p' <<<"$result")
count=$(mariadb --socket="$(sed -n 's/^TOVIX_DB_SOCK=//p' "$state")" --user="$TOVIX_DB_LOGIN" \
  --password="$TOVIX_DB_PASSWD" -N "$database" -e "SELECT COUNT(*) FROM bench_rows WHERE locale = 'en-US'")

echo "rows:                       $rows (all back after the re-creation: $([ "$count" = "$rows" ] && echo yes || echo "NO, $count"))"
echo "mariadb-dump + reload:      $dump_time s (checksum before $checksum_before)"
echo "recreateTable with rows:    $recreate_time s"
echo "ratio:                      $(awk -v a="$recreate_time" -v b="$dump_time" 'BEGIN { printf "%.2f", a / b }') (goal: 2 or less)"
echo "peak memory of the machinery: $((peak_kb / 1024)) MiB"
