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

here="$(cd "$(dirname "$0")/.." && pwd)"
bam="${1:-/tmp/benchdata/sample.bam}"
threads="${2:-$(nproc)}"
runs="${3:-3}"
build="${BUILD:-}"
if [ -z "$build" ]; then
  for d in "$here/build-h4" "$here/build"; do
    if [ -x "$d/tests/tools/bamview" ]; then build="$d"; break; fi
  done
fi
ours="$build/tests/tools/bamview"
[ -x "$ours" ] || { echo "bamread: bamview not built (set BUILD)" >&2; exit 1; }
[ -r "$bam" ] || { echo "bamread: cannot read $bam" >&2; exit 1; }
command -v samtools >/dev/null || { echo "bamread: samtools not installed" >&2; exit 1; }

# Best wall-clock seconds of `runs` runs of a command into BEST_T, its output
# (the record count, the same every time) into LAST_OUT.
best() {
  BEST_T=""
  LAST_OUT=""
  local i out t t0 t1
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s.%N)
    out=$("$@" 2>/dev/null | tail -n 1)
    t1=$(date +%s.%N)
    [ -z "$LAST_OUT" ] && LAST_OUT="$out"
    [ "$out" = "$LAST_OUT" ] || { echo "bamread: runs disagree: $LAST_OUT vs $out" >&2; exit 1; }
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$BEST_T" ] || [ "$(echo "$t < $BEST_T" | bc -l)" = 1 ]; then BEST_T=$t; fi
  done
  BEST_T=$(printf "%.3f" "$BEST_T")
}

echo "file: $bam ($(du -h "$bam" | cut -f1)), runs: $runs, load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-8s %12s %16s %14s %10s %10s\n" threads "ours(s)" "samtools-c(s)" "samtools-o(s)" "ours/-c" "ours/-o"
for n in 1 "$threads"; do
  if [ "$n" = 1 ]; then
    best "$ours" -c "$bam"; o=$BEST_T; oc=$LAST_OUT
    best samtools view -c "$bam"; c=$BEST_T; cc=$LAST_OUT
    best samtools view -o /dev/null "$bam"; v=$BEST_T
  else
    best "$ours" -c -@ "$n" "$bam"; o=$BEST_T; oc=$LAST_OUT
    best samtools view -c -@ "$n" "$bam"; c=$BEST_T; cc=$LAST_OUT
    best samtools view -@ "$n" -o /dev/null "$bam"; v=$BEST_T
  fi
  [ "$oc" = "$cc" ] || { echo "bamread: record counts differ: ours $oc, samtools $cc" >&2; exit 1; }
  printf "%-8s %12s %16s %14s %10.2f %10.2f\n" "$n" "$o" "$c" "$v" "$(echo "$o / $c" | bc -l)" \
    "$(echo "$o / $v" | bc -l)"
done
echo "records: $oc"
