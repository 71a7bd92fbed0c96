# Sourced by the PHP benchmarks' scripts.

# The module's full path; stops the script when there is none.
module_path() {
  [ -f "$1" ] || { echo "no module at $1 (build the target latchkeep)" >&2; exit 2; }
  realpath "$1"
}

# A new folder for a machine of the benchmark's own (segment, lock folder, latchkeep.ini), on a
# tmpfs when there is one.
new_bench_root() {
  mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/latchkeep-bench-XXXXXX"
}
