#!/usr/bin/env bash
# Fails, listing them, when C and C++ files differ from what the project's .clang-format makes
# of them. Needs clang-format 14 (other versions format differently).
#   scripts/check_format.sh [folder or file...]    default: every file of the repository
# Fix a listed file with: clang-format -i <file>
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
    echo "check_format.sh: $clang_format not found (apt-get install clang-format-14)" >&2
    exit 2
fi
version=$("$clang_format" --version)
if [[ ! $version =~ version\ 14\. ]]; then
    echo "check_format.sh: needs clang-format 14, found: $version" >&2
    exit 2
fi

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- "${@:-.}" |
                     grep -E '\.(c|cc|cpp|h|hpp)$' | sort -u)
[[ ${#files[@]} -eq 0 ]] && exit 0

# Each clang-format run checks a batch and names the first difference of each file.
mapfile -t differing < <(printf '%s\0' "${files[@]}" |
    xargs -0 -n 64 -P "$(nproc)" "$clang_format" --dry-run --ferror-limit=1 2>&1 |
    sed -nE 's/^(.+):[0-9]+:[0-9]+: (warning|error): .*/\1/p' | sort -u)

if [[ ${#differing[@]} -gt 0 ]]; then
    echo "Not formatted as .clang-format asks (${#differing[@]} files):" >&2
    printf '  %s\n' "${differing[@]}" >&2
    exit 1
fi
