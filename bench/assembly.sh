#!/usr/bin/env bash
# Local assembly speed: simulated windows of 300 to 400 bases with planted
# variants and 30x reads, assembled with k-mer sizes 10 and 25 at 1 and N
# threads (one region per task); regions per second, median and 99th
# percentile per region, peak memory, and the named-timer breakdown. No
# packaged tool assembles regions as a library, so there is no peer figure.
#
# usage: bench/assembly.sh [build-dir] [threads] [windows]
#        bench/assembly.sh --assembler multikmer|featuregraph [build-dir] [threads] [regions]
#
# With --assembler, the regions are 350-base windows around the truth
# variants of the bench data (BENCH_DATA, default /tmp/benchdata: ref.fa,
# sample.bam, sample.truth.vcf), assembled by the read-threading assembler
# and by the chosen one at 1 and N threads: regions per second, median and
# 99th-percentile time per region and the ratio of the two (goal: at most
# 2). The multi-k-mer assembler runs once more on every read taken ten
# times (about 300x), downsampled to an expected depth of 200 and estimated
# at that depth, against its own 30x time (goal: at most 2).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=assembly

if [ "${1:-}" = "--assembler" ]; then
  WHICH=${2:-}
  case $WHICH in
    multikmer | featuregraph) ;;
    *) bench_die "--assembler takes multikmer or featuregraph, not '$WHICH'" ;;
  esac
  BUILD=$(bench_in_repo "${3:-build}")
  THREADS=${4:-8}
  REGIONS=${5:-1000}
  DATA=${BENCH_DATA:-/tmp/benchdata}
  bench_data "$DATA"
  for f in ref.fa sample.bam sample.truth.vcf; do bench_readable "$DATA/$f"; done
  [ -f "$BUILD/build.ninja" ] || cmake -S "$BENCH_REPO" -B "$BUILD" -G Ninja >/dev/null
  PARTS=(reads bam cram genome io)
  TARGETS=(algo_assembler base)
  LIBS=("$BUILD/src/algo/assembler/libalgo_assembler.a")
  for p in "${PARTS[@]}"; do
    TARGETS+=("readdata_$p")
    LIBS+=("$BUILD/src/readdata/$p/libreaddata_$p.a")
  done
  LIBS+=("$BUILD/src/base/libbase.a")
  ninja -C "$BUILD" "${TARGETS[@]}" >/dev/null || bench_die "cannot build the libraries in $BUILD"
  bench_workdir asmregions
  c++ -std=c++17 -O2 -I"$BENCH_REPO/src" "$BENCH_REPO/bench/assembly_regions_bench.cpp" \
    -Wl,--start-group "${LIBS[@]}" -Wl,--end-group -llmdb -lbz2 -llzma -ldeflate -lz -lcrypto -lpthread -ldl \
    -o "$BENCH_WORK/asmregions" || bench_die "cannot build the region bench"
  echo "load: $(bench_load)"
  "$BENCH_WORK/asmregions" "$WHICH" "$THREADS" "$REGIONS" "$DATA/ref.fa" "$DATA/sample.bam" "$DATA/sample.truth.vcf"
  exit 0
fi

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
