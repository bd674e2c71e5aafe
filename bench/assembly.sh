#!/usr/bin/env bash
# Local assembly speed: simulated windows of 300 to 400 bases with planted
# variants and 30x reads, assembled with k-mer sizes 10 and 25 at 1 and N
# threads (one region per task); regions per second, median and 99th
# percentile per region, peak memory, and the named-timer breakdown. No
# packaged tool assembles regions as a library, so there is no peer figure.
#
# usage: bench/assembly.sh [build-dir] [threads] [windows]
#        bench/assembly.sh --assembler multikmer|featuregraph [build-dir] [threads] [regions]
#        bench/assembly.sh --compare base-build-dir build-dir [regions]
#
# With --assembler, the regions are 350-base windows around the truth
# variants of the bench data (BENCH_DATA, default /tmp/benchdata: ref.fa,
# sample.bam, sample.truth.vcf), assembled by the read-threading assembler
# and by the chosen one at 1 and N threads: regions per second, median and
# 99th-percentile time per region and the ratio of the two (goal: at most
# 2). The multi-k-mer assembler runs once more at about 300x, downsampled to
# an expected depth of 200 and estimated at that depth, against its own 30x
# time (goal: at most 2). The deep reads are DEEP_DATA's sample.bam when
# DEEP_DATA names a set made like BENCH_DATA's at 300x (make-bench-data.sh
# DIR MB 300: the same genome and truth, reads with errors of their own);
# without it, every read taken ten times, which repeats each sequencing
# error ten times and so keeps error branches no real deep data would.
#
# With --compare, the multi-k-mer haplotypes (bases, span, cigar, score) and
# debug trace of every region at 30x and 300x, with and without iterative
# cigars, are taken from two builds (say one of the last commit and one of
# the working tree) and compared by checksum; the log lines' time stamps are
# left out. A speed change must leave both the same.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=assembly

# build_regions BUILD OUT: the region bench linked against BUILD's libraries
# and compiled with the headers of the tree BUILD was configured from.
build_regions() {
  local build=$1 out=$2 p src
  [ -f "$build/build.ninja" ] || cmake -S "$BENCH_REPO" -B "$build" -G Ninja >/dev/null
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
  [ -d "$src/src" ] || bench_die "cannot tell the source tree of $build"
  local targets=(algo_assembler base) libs=("$build/src/algo/assembler/libalgo_assembler.a")
  for p in reads bam cram genome io; do
    targets+=("readdata_$p")
    libs+=("$build/src/readdata/$p/libreaddata_$p.a")
  done
  libs+=("$build/src/base/libbase.a")
  ninja -C "$build" "${targets[@]}" >/dev/null || bench_die "cannot build the libraries in $build"
  c++ -std=c++17 -O2 -I"$src/src" "$BENCH_REPO/bench/assembly_regions_bench.cpp" \
    -Wl,--start-group "${libs[@]}" -Wl,--end-group -llmdb -lbz2 -llzma -ldeflate -lz -lcrypto -lpthread -ldl \
    -o "$out" || bench_die "cannot build the region bench against $build"
}

bench_region_data() {
  DATA=${BENCH_DATA:-/tmp/benchdata}
  bench_data "$DATA"
  for f in ref.fa sample.bam sample.truth.vcf; do bench_readable "$DATA/$f"; done
}

if [ "${1:-}" = "--compare" ]; then
  [ $# -ge 3 ] || bench_die "--compare takes two build directories"
  BASE=$(bench_in_repo "$2")
  BUILD=$(bench_in_repo "$3")
  REGIONS=${4:-1000}
  bench_region_data
  bench_workdir asmcompare
  build_regions "$BASE" "$BENCH_WORK/base"
  build_regions "$BUILD" "$BENCH_WORK/new"
  sums=()
  for which in base new; do
    # Standard output and the stamp-free trace, each as a checksum: the
    # trace of 1,000 regions runs to many gigabytes.
    out=$({ "$BENCH_WORK/$which" multikmer-dump 1 "$REGIONS" "$DATA/ref.fa" "$DATA/sample.bam" \
      "$DATA/sample.truth.vcf" 2>&1 1>&3 3>&- |
      LC_ALL=C sed -E 's#^[0-9]{4}-[0-9]{2}-[0-9]{2}/[0-9:.]+ ##' | md5sum | cut -d' ' -f1; } 3>&1 |
      md5sum | cut -d' ' -f1)
    sums+=("$out")
    echo "$which: $out"
  done
  [ "${sums[0]}" = "${sums[1]}" ] || bench_die "haplotypes or trace differ between $BASE and $BUILD"
  echo "same haplotypes, cigars, scores and trace on $REGIONS regions"
  exit 0
fi

if [ "${1:-}" = "--assembler" ]; then
  WHICH=${2:-}
  case $WHICH in
    multikmer | featuregraph) ;;
    *) bench_die "--assembler takes multikmer or featuregraph, not '$WHICH'" ;;
  esac
  BUILD=$(bench_in_repo "${3:-build}")
  THREADS=${4:-8}
  REGIONS=${5:-1000}
  bench_region_data
  bench_workdir asmregions
  build_regions "$BUILD" "$BENCH_WORK/asmregions"
  deep=()
  if [ -n "${DEEP_DATA:-}" ]; then
    cmp -s "$DATA/ref.fa" "$DEEP_DATA/ref.fa" || bench_die "DEEP_DATA's reference differs from $DATA's"
    cmp -s <(grep -v '^#' "$DATA/sample.truth.vcf") <(grep -v '^#' "$DEEP_DATA/sample.truth.vcf") ||
      bench_die "DEEP_DATA's truth differs from $DATA's"
    deep=("$DEEP_DATA/sample.bam")
  fi
  echo "load: $(bench_load)"
  "$BENCH_WORK/asmregions" "$WHICH" "$THREADS" "$REGIONS" "$DATA/ref.fa" "$DATA/sample.bam" "$DATA/sample.truth.vcf" \
    "${deep[@]}"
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
