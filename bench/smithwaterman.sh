#!/usr/bin/env bash
# Smith-Waterman speed: every engine on read-against-haplotype pairs at 1 and
# N threads, the vector engines' speed-up over their plain engines, the
# default engine against parasail (semi-global, striped SSE4.1, 16-bit lanes,
# with traceback and cigar) on the same pairs and scores, and prepared
# haplotype batches with and without stitching.
#
# usage: bench/smithwaterman.sh [build-dir] [threads]
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=smithwaterman

BUILD=${1:-build}
THREADS=${2:-8}
LIB="$BUILD/src/algo/assembler/libalgo_assembler.a"
BASE="$BUILD/src/base/libbase.a"
[ -f /usr/include/parasail.h ] || bench_die "libparasail-dev not installed (scripts/install-deps.sh)"
ninja -C "$BUILD" algo_assembler base >/dev/null || bench_die "cannot build algo_assembler in $BUILD"
OUT=${BENCH_DIR:-/tmp/bench-smithwaterman}
mkdir -p "$OUT"
g++ -std=c++17 -O2 -I "$BENCH_REPO/src" "$BENCH_REPO/bench/smithwaterman_bench.cpp" \
  "$LIB" "$BASE" -lparasail -ldeflate -lz -lpthread -ldl -o "$OUT/swbench"
"$OUT/swbench" "$THREADS"
