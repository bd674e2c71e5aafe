#!/bin/sh
# Checks that every C and C++ source under the given directories is formatted
# as .clang-format says. Without clang-format the check is skipped (exit 77,
# which CTest reports as skipped) with a message saying so.
# usage: check-format.sh ROOT DIR...
set -eu
root=$1
shift
cd "$root"
if ! command -v clang-format >/dev/null 2>&1; then
    echo "clang-format is not installed (scripts/install-deps.sh installs it): format not checked"
    exit 77
fi
clang-format --version
find "$@" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.cc' -o -name '*.hpp' \) -print0 |
    sort -z | xargs -0 clang-format --dry-run --Werror
