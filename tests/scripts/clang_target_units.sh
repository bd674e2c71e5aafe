#!/bin/sh
# Compiles with clang every source that carries a target attribute (code for
# one instruction set, such as the AVX2 kernels), as the fuzz build does.
# Such code can build under gcc and fail under clang only when clang makes
# its code (a lambda inside a target function that takes vector types
# without the attribute), so a syntax-only pass is not enough: each source
# is compiled with -c. Without clang++ the check is skipped (exit 77, which
# CTest reports as skipped) with a message saying so.
# usage: clang_target_units.sh ROOT
set -eu
cd "$1"
if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ is not installed (scripts/install-deps.sh installs clang): target-attribute sources not compiled"
    exit 77
fi
files=$(grep -rlF --include='*.cpp' --include='*.cc' --include='*.c' '__attribute__((target' src | sort)
if [ -z "$files" ]; then
    echo "no source under src carries a target attribute"
    exit 0
fi
clang++ --version | head -n 1
flags="-Wall -Wextra -Wno-unused-parameter -Isrc -c -o /dev/null"
status=0
for f in $files; do
    echo "compiling $f"
    case $f in
    *.c) clang -std=c11 $flags "$f" || status=1 ;;
    *) clang++ -std=c++17 $flags "$f" || status=1 ;;
    esac
done
exit $status
