#!/usr/bin/env bash
# Local assembly speed: simulated windows of 300 to 400 bases with planted
# variants and 30x reads, assembled with k-mer sizes 10 and 25 at 1 and N
# threads (one region per task); regions per second, median and 99th
# percentile per region, peak memory, and the named-timer breakdown. No
# packaged tool assembles regions as a library, so there is no peer figure.
#
# usage: bench/assembly.sh [build-dir] [threads] [windows]
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=assembly

BUILD=${1:-build}
THREADS=${2:-8}
WINDOWS=${3:-1000}
ninja -C "$BUILD" algo_assembler readdata_reads base >/dev/null || bench_die "cannot build algo_assembler in $BUILD"
OUT=${BENCH_DIR:-/tmp/bench-assembly}
mkdir -p "$OUT"
LIBS=()
for l in src/algo/assembler/libalgo_assembler.a src/readdata/reads/libreaddata_reads.a \
  src/readdata/bam/libreaddata_bam.a src/readdata/genome/libreaddata_genome.a \
  src/readdata/io/libreaddata_io.a src/base/libbase.a; do
  LIBS+=("$BUILD/$l")
done
g++ -std=c++17 -O2 -I "$BENCH_REPO/src" "$BENCH_REPO/bench/assembly_bench.cpp" \
  -Wl,--start-group "${LIBS[@]}" -Wl,--end-group -ldeflate -lz -lcrypto -lpthread -ldl -o "$OUT/asmbench"
"$OUT/asmbench" "$THREADS" "$WINDOWS"
