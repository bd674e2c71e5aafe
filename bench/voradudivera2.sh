#!/usr/bin/env bash
# VOradudivera2 (active regions, assembly, pair-HMM, realignment, genotyping
# and annotation) on the somatic bench set beside our Haplotyper on the same
# two BAMs, at N threads and at 1. Prints the best wall time of a few runs,
# our time divided by the Haplotyper's (goal: at most 1.5 at N threads), the
# timer shares of one run ("fetch", "calc", "region", "assemble_region",
# "pairhmm", "realign", "call_region" as shares of the run's real time), peak
# memory, the calls scored against the planted truth, and a freebayes peer
# (--pooled-continuous on both BAMs as N region jobs joined by bcftools
# concat; its somatic calls are the sites whose normal has no ALT read):
# its wall time, our time over it (goal below 1.0 at N threads) and its
# scores.
#
#   bench/voradudivera2.sh [threads=8] [runs=3]
#
# Environment: BUILD (build directory holding src/driver/driver), DATA
# (default /tmp/somaticdata, made by bench/make-somatic-data.sh DATA 1).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=voradudivera2
threads="${1:-8}"
runs="${2:-3}"
data="${DATA:-/tmp/somaticdata}"
build="${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build")}"
ours="$build/src/driver/driver"
[ -x "$ours" ] || bench_die "driver not built (set BUILD)"
bench_need /usr/bin/time "the time program is not installed"
[ -s "$data/tumor.bam" ] || "$(dirname "$0")/make-somatic-data.sh" "$data" 1
bench_workdir voradudivera2
inputs=(-r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam")
somatic=(--algo VOradudivera2 --tumor_sample TUMOR --normal_sample NORMAL --bam_output "$BENCH_WORK/hap.bam")
germline=(--algo Haplotyper)
for t in "$threads" 1; do
  bench_best "$runs" "$ours" -t "$t" "${inputs[@]}" "${somatic[@]}" "$BENCH_WORK/ours.vcf.gz"
  o=$BEST_T
  bench_best "$runs" "$ours" -t "$t" "${inputs[@]}" "${germline[@]}" "$BENCH_WORK/hc.vcf.gz"
  h=$BEST_T
  printf "%2s threads: VOradudivera2 %ss, Haplotyper %ss, ratio %.2f\n" "$t" "$o" "$h" "$(bench_div "$o" "$h")"
done
echo "callable loci: $(awk 'NR == 2 { print $2 }' "$BENCH_WORK/ours.vcf.gz.stats")"
echo "== timer shares at $threads threads (real time of the timer / real time of the run)"
/usr/bin/time -v -o "$BENCH_WORK/time.txt" "$ours" -t "$threads" "${inputs[@]}" "${somatic[@]}" \
  "$BENCH_WORK/ours.vcf.gz" >/dev/null 2>"$BENCH_WORK/timers.txt"
bench_timer_shares "$BENCH_WORK/timers.txt"
printf "peak memory: %s MB\n" "$(bench_peak_mb "$BENCH_WORK/time.txt")"
/usr/bin/time -v -o "$BENCH_WORK/time-hc.txt" "$ours" -t "$threads" "${inputs[@]}" "${germline[@]}" \
  "$BENCH_WORK/hc.vcf.gz" >/dev/null 2>&1
printf "Haplotyper peak memory: %s MB\n" "$(bench_peak_mb "$BENCH_WORK/time-hc.txt")"
echo "== unfiltered calls against the planted truth"
"$(dirname "$0")/score-somatic.sh" "$BENCH_WORK/ours.vcf.gz" "$data/somatic.truth.vcf.gz" "$data/ref.fa"
if command -v freebayes >/dev/null; then
  bench_freebayes_somatic "$threads" "$data"
  f=$BEST_T
  bench_best 1 "$ours" -t "$threads" "${inputs[@]}" "${somatic[@]}" "$BENCH_WORK/ours.vcf.gz"
  printf "freebayes (%s region jobs): %ss, ours %ss, ratio %.2f\n" "$threads" "$f" "$BEST_T" "$(bench_div "$BEST_T" "$f")"
  echo "== freebayes somatic calls against the planted truth"
  "$(dirname "$0")/score-somatic.sh" "$BENCH_WORK/fb.somatic.vcf.gz" "$data/somatic.truth.vcf.gz" "$data/ref.fa"
fi
