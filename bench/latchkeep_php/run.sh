#!/usr/bin/env bash
# Runs the PHP lock benchmark against a built latchkeep.so (default: build/latchkeep/php/latchkeep.so).
#   bench/latchkeep_php/run.sh [path/to/latchkeep.so] [iterations]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/bench_setup.sh"
module="$(module_path "${1:-$here/../../build/latchkeep/php/latchkeep.so}")"
# A private machine on a tmpfs when there is one, removed once PHP (and its clients) ended.
root="$(new_bench_root)"
trap 'rm -rf "$root"' EXIT
LATCHKEEP_BENCH_ROOT="$root" php -n -d "extension=$module" -d extension=sysvsem "$here/bench.php" "${2:-20000}"
