#!/usr/bin/env bash
# Decoding speed of the BAM reader: reads every record of a large BAM file
# with our reader (bamview -c) at one thread and at all threads, beside
# `samtools view -c -@N` and `samtools view -@N -o /dev/null` on the same
# file, and prints the best of a few runs and our time divided by theirs
# (below 1.0 means we are faster).
#
#   bench/bamread.sh [file.bam] [threads] [runs]
#
# Environment: BUILD (build directory holding tests/tools/bamview; default
# build-h4 beside this script's repository, else build).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=bamread

bam="${1:-/tmp/benchdata/sample.bam}"
threads="${2:-$(nproc)}"
runs="${3:-3}"
build="${BUILD:-$(bench_first_build tests/tools/bamview "$BENCH_REPO/build-h4" "$BENCH_REPO/build")}"
ours="$build/tests/tools/bamview"
[ -x "$ours" ] || bench_die "bamview not built (set BUILD)"
bench_readable "$bam"
bench_need samtools

echo "file: $bam ($(bench_size "$bam")), runs: $runs, load: $(bench_load)"
printf "%-8s %12s %16s %14s %10s %10s\n" threads "ours(s)" "samtools-c(s)" "samtools-o(s)" "ours/-c" "ours/-o"
for n in 1 "$threads"; do
  if [ "$n" = 1 ]; then
    bench_best "$runs" "$ours" -c "$bam"; o=$BEST_T; oc=$LAST_OUT
    bench_best "$runs" samtools view -c "$bam"; c=$BEST_T; cc=$LAST_OUT
    bench_best "$runs" samtools view -o /dev/null "$bam"; v=$BEST_T
  else
    bench_best "$runs" "$ours" -c -@ "$n" "$bam"; o=$BEST_T; oc=$LAST_OUT
    bench_best "$runs" samtools view -c -@ "$n" "$bam"; c=$BEST_T; cc=$LAST_OUT
    bench_best "$runs" samtools view -@ "$n" -o /dev/null "$bam"; v=$BEST_T
  fi
  [ "$oc" = "$cc" ] || bench_die "record counts differ: ours $oc, samtools $cc"
  printf "%-8s %12s %16s %14s %10.2f %10.2f\n" "$n" "$o" "$c" "$v" "$(bench_div "$o" "$c")" "$(bench_div "$o" "$v")"
done
echo "records: $oc"
