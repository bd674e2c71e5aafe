#!/usr/bin/env bash
# Pair-HMM speed: every engine at 1 and N threads on batches shaped like a
# haplotype caller's (150-base reads with base qualities from the bench
# sample.bam against 16 and 64 related haplotypes, and against unrelated
# ones), in cell updates per second, nominal and after reuse, with each vector
# engine's speed-up over its plain engine beside its lane count. No packaged
# pair-HMM exists to compare with: the plain kernel and the lane count are the
# peers.
#
# Each point is the best of REPEATS runs; on a shared machine compare the
# ratios, and read the N-thread speed-up beside the cores the run had.
# PAIRHMM_ENGINES=frh,fhravx (say) limits the engines.
#
# usage: bench/pairhmm.sh [build-dir] [threads] [data-dir] [batches] [repeats]
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=pairhmm

BUILD=$(bench_in_repo "${1:-build}")
THREADS=${2:-8}
DATA=${3:-/tmp/benchdata}
BATCHES=${4:-24}
REPEATS=${5:-3}
bench_need samtools
bench_data "$DATA"
[ -f "$BUILD/build.ninja" ] || cmake -S "$BENCH_REPO" -B "$BUILD" -G Ninja >/dev/null
ninja -C "$BUILD" algo_vcall >/dev/null || bench_die "cannot build algo_vcall in $BUILD"
bench_workdir pairhmm
(samtools view "$DATA/sample.bam" || true) | head -n 20000 | cut -f 11 >"$BENCH_WORK/quals.txt"
c++ -std=c++17 -O2 -I"$BENCH_REPO/src" "$BENCH_REPO/bench/pairhmm_bench.cpp" -o "$BENCH_WORK/pairhmm_bench" \
  -Wl,--start-group "$BUILD/src/algo/vcall/libalgo_vcall.a" "$BUILD"/src/readdata/*/libreaddata_*.a \
  "$BUILD/src/base/libbase.a" -Wl,--end-group -ldeflate -lz -lbz2 -llzma -lssl -lcrypto -lpthread -ldl
echo "load: $(bench_load)"
"$BENCH_WORK/pairhmm_bench" "$BENCH_WORK/quals.txt" "$THREADS" "$BATCHES" "$REPEATS"
