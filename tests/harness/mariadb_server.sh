#!/usr/bin/env bash
# A private MariaDB server for the tests.
#
#   mariadb_server.sh start STATE_FILE   install a new server into a temporary folder, start it
#                                        and write its connection settings to STATE_FILE
#   mariadb_server.sh stop STATE_FILE    stop that server and remove its folder
#
# "@RUN@" in STATE_FILE stands for the process id of the caller's parent (the ctest run that
# starts this script), so that two test runs in one build folder each have a server and a state
# file of their own. Starting a run also stops the servers of earlier runs that died without
# stopping theirs.
#
# The server listens on a private socket and on a free loopback port, never on anything a
# machine-wide server could use. STATE_FILE (mode 0600, it holds the password) is a list of
# NAME=VALUE lines: the TOVIX_DB_* variables the programs read (without TOVIX_DB_NAME; every
# test creates its own database) plus the folder and process id of the server.
#
# Server settings every test relies on:
#   lower_case_table_names=1   the statements mix the letter case of table names
#   sql_mode=NO_ENGINE_SUBSTITUTION
#                              the permissive mode of the servers the panel was written
#                              for: a value that does not fit is clipped with a warning,
#                              not refused, and '' goes into a number column as 0
#   character set utf8 (3-byte): what the connections ask for with SET NAMES 'utf8'; it
#                              also keeps a key over VARCHAR(255) within the MyISAM limit
# The test account (TOVIX_DB_LOGIN, random password) has every privilege with grant option,
# so tests can create databases, read the mysql database and create accounts.
set -euo pipefail

readonly SQL_MODE="NO_ENGINE_SUBSTITUTION"
readonly TEST_LOGIN="tovix_test"

usage() {
    echo "usage: $0 start|stop STATE_FILE" >&2
    exit 2
}

fail() {
    echo "mariadb_server: $*" >&2
    exit 1
}

state_value() { # state_value FILE NAME
    sed -n "s/^$2=//p" "$1" | head -n 1
}

stop_server() { # stop_server STATE_FILE
    local state=$1
    [ -f "$state" ] || return 0
    local pid dir
    pid=$(state_value "$state" TOVIX_TEST_MARIADB_PID)
    dir=$(state_value "$state" TOVIX_TEST_MARIADB_DIR)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 1 300); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    case "$dir" in
        /tmp/tovix-mariadb.*) rm -rf -- "$dir" ;;
    esac
    rm -f -- "$state"
}

# Starts the server on one port; 0 when it answers, 1 when the port was taken, 2 otherwise.
start_on_port() { # start_on_port DIR PORT
    local dir=$1 port=$2
    rm -f "$dir/mysqld.pid" "$dir/error.log"
    setsid "$MARIADBD" --no-defaults "${USER_ARG[@]}" \
        --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" \
        --log-error="$dir/error.log" --bind-address=127.0.0.1 --port="$port" \
        --lower-case-table-names=1 --sql-mode="$SQL_MODE" \
        --character-set-server=utf8 --collation-server=utf8_general_ci \
        --skip-name-resolve --skip-log-bin --max-connections=400 \
        --innodb-buffer-pool-size=64M --innodb-log-file-size=32M --innodb-flush-log-at-trx-commit=2 \
        --skip-innodb-doublewrite --performance-schema=OFF \
        </dev/null >"$dir/stdout.log" 2>&1 &
    SERVER_PID=$!
    for _ in $(seq 1 600); do
        if ! kill -0 "$SERVER_PID" 2>/dev/null; then
            if grep -q -i -E "already in use|another server running" "$dir/error.log" 2>/dev/null; then
                return 1
            fi
            return 2
        fi
        if "$CLIENT" --no-defaults --socket="$dir/mysqld.sock" --user="$ADMIN" \
            -e "select 1" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1
    done
    kill -KILL "$SERVER_PID" 2>/dev/null || true
    return 2
}

start_server() { # start_server STATE_FILE
    local state=$1
    stop_server "$state"
    mkdir -p "$(dirname "$state")"

    MARIADBD=$(command -v mariadbd || echo /usr/sbin/mariadbd)
    CLIENT=$(command -v mariadb) || fail "the mariadb client is missing (run scripts/setup.sh)"
    [ -x "$MARIADBD" ] || fail "mariadbd is missing (run scripts/setup.sh)"
    command -v mariadb-install-db >/dev/null || fail "mariadb-install-db is missing (run scripts/setup.sh)"

    ADMIN=$(id -un)
    USER_ARG=()
    # The server refuses to run as root unless it is told to.
    [ "$(id -u)" -eq 0 ] && USER_ARG=(--user=root)

    local dir
    dir=$(mktemp -d /tmp/tovix-mariadb.XXXXXX)
    chmod 700 "$dir"
    # The server's temporary files stay in its own folder: the shared /tmp is busy while other
    # test runs install their servers. An install on a loaded machine is tried again.
    mkdir -p "$dir/tmp"
    local attempt
    for attempt in 1 2 3; do
        rm -rf -- "$dir/data"
        if mariadb-install-db --no-defaults "${USER_ARG[@]}" --datadir="$dir/data" \
            --tmpdir="$dir/tmp" \
            --auth-root-authentication-method=socket --auth-root-socket-user="$ADMIN" \
            --skip-test-db --skip-name-resolve >"$dir/install.log" 2>&1; then
            break
        fi
        if [ "$attempt" -eq 3 ]; then
            cat "$dir/install.log" >&2
            rm -rf -- "$dir"
            fail "mariadb-install-db failed"
        fi
        sleep 1
    done

    local port result=1
    for _ in $(seq 1 20); do
        port=$((20000 + RANDOM % 40000))
        set +e
        start_on_port "$dir" "$port"
        result=$?
        set -e
        [ "$result" -eq 1 ] || break
    done
    if [ "$result" -ne 0 ]; then
        cat "$dir/error.log" >&2 2>/dev/null || true
        kill -KILL "$SERVER_PID" 2>/dev/null || true
        rm -rf -- "$dir"
        fail "the server did not start"
    fi

    local password
    password=$(head -c 24 /dev/urandom | base64 | tr -d '+/=')
    "$CLIENT" --no-defaults --socket="$dir/mysqld.sock" --user="$ADMIN" <<SQL
CREATE USER '$TEST_LOGIN'@'localhost' IDENTIFIED BY '$password';
CREATE USER '$TEST_LOGIN'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$TEST_LOGIN'@'localhost' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$TEST_LOGIN'@'127.0.0.1' WITH GRANT OPTION;
SQL

    local tmp="$state.tmp.$$"
    (
        umask 077
        cat >"$tmp" <<STATE
TOVIX_DB_HOST=127.0.0.1
TOVIX_DB_PORT=$port
TOVIX_DB_SOCK=$dir/mysqld.sock
TOVIX_DB_LOGIN=$TEST_LOGIN
TOVIX_DB_PASSWD=$password
TOVIX_TEST_MARIADB_DIR=$dir
TOVIX_TEST_MARIADB_PID=$SERVER_PID
STATE
    )
    mv -f -- "$tmp" "$state"
    echo "mariadb_server: started (pid $SERVER_PID, port $port, folder $dir)"
}

# Stops the servers of the runs whose process is gone (STATE_FILE with "@RUN@").
stop_orphans() { # stop_orphans STATE_PATTERN
    local prefix=${1%%@RUN@*} suffix=${1#*@RUN@} state run
    for state in "$prefix"*"$suffix"; do
        [ -f "$state" ] || continue
        run=${state#"$prefix"}
        run=${run%"$suffix"}
        case "$run" in
            '' | *[!0-9]*) continue ;;
        esac
        kill -0 "$run" 2>/dev/null || stop_server "$state"
    done
}

[ $# -eq 2 ] || usage
state_file=${2//@RUN@/$PPID}
case "$1" in
    start)
        [ "$state_file" = "$2" ] || stop_orphans "$2"
        start_server "$state_file"
        ;;
    stop) stop_server "$state_file" ;;
    *) usage ;;
esac
