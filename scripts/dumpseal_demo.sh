#!/usr/bin/env bash
# The backup signer end to end: a private MariaDB server holding the panel's key tables, a new
# key pair, a three-volume dump signed and verified, the signature checked again with the
# openssl tool and the stored public key, and a changed dump refused.
#   scripts/dumpseal_demo.sh [build folder]     (default build/; dumpseal is built when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
program=$build/dumpseal/dumpseal/dumpseal
if [ ! -x "$program" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target dumpseal
fi
program=$(realpath "$program")

work=$(mktemp -d /tmp/dumpseal-demo.XXXXXX)
state=$work/mariadb.env
cleanup() {
  bash "$root/tests/harness/mariadb_server.sh" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

step "private MariaDB server"
bash tests/harness/mariadb_server.sh start "$state"
value() { sed -n "s/^$1=//p" "$state"; }
export TOVIX_DB_HOST=$(value TOVIX_DB_HOST) TOVIX_DB_PORT=$(value TOVIX_DB_PORT)
export TOVIX_DB_SOCK=$(value TOVIX_DB_SOCK) TOVIX_DB_LOGIN=$(value TOVIX_DB_LOGIN)
export TOVIX_DB_PASSWD=$(value TOVIX_DB_PASSWD) TOVIX_DB_NAME=tovix_demo
# The client reads the password from an option file of its own, never from its command line.
(umask 077; printf '[client]\nsocket=%s\nuser=%s\npassword=%s\n' \
  "$TOVIX_DB_SOCK" "$TOVIX_DB_LOGIN" "$TOVIX_DB_PASSWD" >"$work/client.cnf")
sql() { mariadb --defaults-extra-file="$work/client.cnf" "$@"; }
sql -e "CREATE DATABASE tovix_demo"
sql tovix_demo <dumpseal/tests/fixtures/keypair_tables.sql
echo "tables: $(sql -N -e 'SHOW TABLES' tovix_demo | tr '\n' ' ')"

# A product root, the installation value the database layer checks, and a private run folder.
export PRODUCT_ROOT_D=$work/root TOVIX_RUN_DIR=$work/run TOVIX_REGISTRY=$work/registry.reg
mkdir -p "$PRODUCT_ROOT_D/admin/htdocs" "$PRODUCT_ROOT_D/QMT" "$TOVIX_RUN_DIR"
cp product/QMT/log4cpp.properties "$PRODUCT_ROOT_D/QMT/"
printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\TOVIX\\Installer\\TovixCP]\n"INSTALLDIR"="C:\\\\Program Files\\\\Tovix\\\\"\n' \
  >"$TOVIX_REGISTRY"

step "dumpseal generate"
"$program" generate
echo "exit code $?; bu_cert_id = $(sql -N -e "SELECT val FROM misc WHERE param='bu_cert_id'" tovix_demo)"
cat "$PRODUCT_ROOT_D/admin/htdocs/bu_pubkey.txt"

step "dumpseal --sign-dump (three volumes of 4 MiB, 4 MiB and 1 MiB)"
dump=$work/dump
mkdir -p "$dump"
head -c 4194304 /dev/urandom >"$dump/backup.1"
head -c 4194304 /dev/urandom >"$dump/backup.2"
head -c 1048576 /dev/urandom >"$dump/backup.3"
size3=$(stat -c %s "$dump/backup.3")
"$program" --sign-dump "$dump/backup.1" "$dump/backup.2" "$dump/backup.3" --session-path "$work/session"
echo "exit code $?; the last volume grew by $(( $(stat -c %s "$dump/backup.3") - size3 )) bytes:"
tail -c +$((size3 + 1)) "$dump/backup.3" | head -12
echo "..."
echo "session log:"
cat "$work/session/migration.log"

step "dumpseal --verify-dump"
"$program" --verify-dump "$dump/backup.1" "$dump/backup.2" "$dump/backup.3"
echo "exit code $?"

step "openssl checks the same signature with the stored public key"
sql -N -r -e "SELECT cert FROM certificates WHERE id=(SELECT val FROM misc WHERE param='bu_cert_id')" \
  tovix_demo >"$work/public.pem"
openssl rsa -RSAPublicKey_in -in "$work/public.pem" -pubout -out "$work/spki.pem" 2>/dev/null
tail -c +$((size3 + 1)) "$dump/backup.3" | tr -d '\n' |
  sed -e 's/.*<SignatureValue>//' -e 's/<\/SignatureValue>.*//' | base64 -d >"$work/sig.bin"
cat "$dump/backup.1" "$dump/backup.2" <(head -c "$size3" "$dump/backup.3") |
  openssl dgst -sha1 -verify "$work/spki.pem" -signature "$work/sig.bin"

step "a changed byte in the second volume is refused"
printf 'X' | dd of="$dump/backup.2" bs=1 seek=1000 conv=notrunc status=none
set +e
"$program" --verify-dump "$dump/backup.1" "$dump/backup.2" "$dump/backup.3"
code=$?
set -e
echo "exit code $code"
[ "$code" -eq 1 ]
echo
echo "demo finished"
