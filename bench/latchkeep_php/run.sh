#!/usr/bin/env bash
# Runs the PHP lock benchmark against a built latchkeep.so (default: build/latchkeep/php/latchkeep.so).
#   bench/latchkeep_php/run.sh [path/to/latchkeep.so] [iterations]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
module="${1:-$here/../../build/latchkeep/php/latchkeep.so}"
exec php -n -d "extension=$(realpath "$module")" -d extension=sysvsem "$here/bench.php" "${2:-20000}"
