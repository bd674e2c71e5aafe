#!/usr/bin/env bash
# Duplicate marking on the bench BAM: our two passes
#   LocusCollector score.txt.gz, then Dedup --score_info score.txt.gz --metrics
# at N threads (default 8), beside the samtools pipeline a user would run,
# uncompressed between stages:
#   samtools sort -n | fixmate -m | sort | markdup (each -@N)
# Prints wall time and peak memory of each pass and stage, the ratios of our
# two passes together against the pipeline's sum and its largest stage
# (goal: under 0.5 against the sum), and against markdup alone.
#
# Usage: bench/dedup.sh [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build] [THREADS=8]
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=dedup

data=${1:-/tmp/benchdata}
build=$(bench_in_repo "${2:-build}")
threads=${3:-8}
driver=$build/src/driver/driver
bench_data "$data"
bench_need samtools
[ -x "$driver" ] || bench_die "$driver is not built (ninja -C $build driver)"
[ -x /usr/bin/time ] || bench_die "/usr/bin/time is missing (apt-get install time)"
bench_workdir dedup
work=$BENCH_WORK
in=$data/sample.bam

echo "bench: $in, $(samtools view -c -@ "$threads" "$in") records, $(bench_size "$in"), $threads threads"
read -r lc_s lc_kb < <(bench_measure "$driver" -t "$threads" -r "$data/ref.fa" -i "$in" --algo LocusCollector "$work/score.txt.gz")
read -r dd_s dd_kb < <(bench_measure "$driver" -t "$threads" -r "$data/ref.fa" -i "$in" --algo Dedup \
  --score_info "$work/score.txt.gz" --metrics "$work/metrics.txt" "$work/ours.bam")
read -r sn_s sn_kb < <(bench_measure samtools sort -n -@ "$threads" -u -T "$work/tmp1" -o "$work/n.bam" "$in")
read -r fm_s fm_kb < <(bench_measure samtools fixmate -m -@ "$threads" -u "$work/n.bam" "$work/fm.bam")
read -r so_s so_kb < <(bench_measure samtools sort -@ "$threads" -u -T "$work/tmp2" -o "$work/s.bam" "$work/fm.bam")
read -r md_s md_kb < <(bench_measure samtools markdup -@ "$threads" "$work/s.bam" "$work/peer.bam")

printf '%-16s %10s %10s\n' step seconds MB
for row in "LocusCollector $lc_s $lc_kb" "Dedup $dd_s $dd_kb" "sort-n $sn_s $sn_kb" "fixmate $fm_s $fm_kb" \
           "sort $so_s $so_kb" "markdup $md_s $md_kb"; do
  set -- $row
  awk -v a="$1" -v s="$2" -v k="$3" 'BEGIN { printf "%-16s %10.2f %10.0f\n", a, s, k / 1024 }'
done
awk -v l="$lc_s" -v d="$dd_s" -v a="$sn_s" -v b="$fm_s" -v c="$so_s" -v m="$md_s" 'BEGIN {
  ours = l + d; sum = a + b + c + m; big = a; if (b > big) big = b; if (c > big) big = c; if (m > big) big = m
  printf "ours/pipeline %.2f  ours/largest-stage %.2f  ours/markdup %.2f\n", ours / sum, ours / big, ours / m }'
echo "bench: duplicates flagged: ours $(samtools view -c -f 0x400 "$work/ours.bam"), samtools markdup (mode t) $(samtools view -c -f 0x400 "$work/peer.bam")"
