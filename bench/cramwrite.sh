#!/usr/bin/env bash
# Writing CRAM: the driver's ReadWriter copies the bench BAM into an indexed
# CRAM 3.0 file, beside `samtools view -C -@N -T ref.fa --write-index
# --output-fmt-option version=3.0` of the same BAM (and `samtools sort -O
# cram` for context), at 1, 2 and all threads. Prints the best of a few runs,
# our time over samtools' (goal: 1.0 or below at equal threads), the file
# sizes at the defaults and with bzip2 and lzma allowed on both sides (goal:
# ours / theirs 1.05 or below), the time `samtools view -u` takes to decode
# either file (ours no slower), and our peak memory.
#
#   bench/cramwrite.sh [threads] [runs]
#
# Environment: BUILD (build directory holding src/driver/driver), DATA
# (default /tmp/benchdata), TMPDIR (where the copies go).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=cramwrite

threads="${1:-$(nproc)}"
runs="${2:-3}"
data="${DATA:-/tmp/benchdata}"
build="${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build-cramw" "$BENCH_REPO/build")}"
driver="$build/src/driver/driver"
[ -x "$driver" ] || bench_die "driver not built (set BUILD)"
bench_need samtools
bench_data "$data"
bam="$data/sample.bam"
ref="$data/ref.fa"
bench_workdir cramwrite
work=$BENCH_WORK
# samtools must take its reference from -T only.
mkdir -p "$work/noref"
export REF_PATH="$work/noref" REF_CACHE="$work/noref"

clean() { rm -f "$work"/ours.cram* "$work"/theirs.cram* "$work"/sorted.cram*; }
BENCH_BEFORE_RUN=clean

ours() { # THREADS [cram_write_options]
  local extra=()
  [ -n "${2:-}" ] && extra=(--cram_write_options "$2")
  "$driver" -t "$1" -r "$ref" -i "$bam" --algo ReadWriter "${extra[@]}" "$work/ours.cram" >/dev/null 2>&1
  samtools view -c "$work/ours.cram" -T "$ref"
}
theirs() { # THREADS [output-fmt-options]
  local extra=()
  [ -n "${2:-}" ] && extra=(--output-fmt-option "$2")
  samtools view -C -@ "$1" -T "$ref" --write-index --output-fmt-option version=3.0 "${extra[@]}" \
    -o "$work/theirs.cram" "$bam"
  samtools view -c "$work/theirs.cram" -T "$ref"
}
sorted() {
  samtools sort -O cram -@ "$1" --reference "$ref" -o "$work/sorted.cram" "$bam" 2>/dev/null
  samtools view -c "$work/sorted.cram" -T "$ref"
}

echo "file: $bam ($(bench_size "$bam")), runs: $runs, load: $(bench_load)"
printf "%-8s %10s %12s %10s %10s\n" threads "ours(s)" "samtools(s)" "sort(s)" "ours/st"
counts=()
for n in 1 2 "$threads"; do
  bench_best "$runs" ours "$n"; o=$BEST_T; counts+=("$LAST_OUT")
  bench_best "$runs" theirs "$n"; t=$BEST_T; counts+=("$LAST_OUT")
  bench_best 1 sorted "$n"; s=$BEST_T
  printf "%-8s %10s %12s %10s %10.2f\n" "$n" "$o" "$t" "$s" "$(bench_div "$o" "$t")"
done
for c in "${counts[@]}"; do [ "$c" = "${counts[0]}" ] || bench_die "record counts differ: ${counts[*]}"; done

# Sizes, defaults and with bzip2 and lzma allowed.
ours "$threads" >/dev/null; od=$(stat -c %s "$work/ours.cram")
theirs "$threads" >/dev/null; td=$(stat -c %s "$work/theirs.cram")
decode() { samtools view -u -T "$ref" -o /dev/null "$1" && echo ok; }
BENCH_BEFORE_RUN=
bench_best "$runs" decode "$work/ours.cram"; dO=$BEST_T
bench_best "$runs" decode "$work/theirs.cram"; dT=$BEST_T
BENCH_BEFORE_RUN=clean
ours "$threads" compressor=bzip2+lzma >/dev/null; ox=$(stat -c %s "$work/ours.cram")
theirs "$threads" use_bzip2=1,use_lzma=1 >/dev/null; tx=$(stat -c %s "$work/theirs.cram")
printf "%-22s %14s %14s %8s\n" size "ours" "samtools" "ratio"
printf "%-22s %14s %14s %8.3f\n" default "$od" "$td" "$(bench_div "$od" "$td")"
printf "%-22s %14s %14s %8.3f\n" "bzip2+lzma" "$ox" "$tx" "$(bench_div "$ox" "$tx")"
printf "%-22s %14s %14s %8.2f\n" "decode samtools -u (s)" "$dO" "$dT" "$(bench_div "$dO" "$dT")"

# Peak memory of our run at all threads (containers in flight are bounded).
clean
/usr/bin/time -f "%M" -o "$work/time.txt" "$driver" -t "$threads" -r "$ref" -i "$bam" --algo ReadWriter \
  "$work/ours.cram" >/dev/null 2>&1
echo "peak memory (KiB), $threads threads: $(tail -n 1 "$work/time.txt")"
echo "records: ${counts[0]}"
