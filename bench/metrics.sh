#!/usr/bin/env bash
# Sequencing metrics in one pass on the bench BAM: one driver run with
# AlignmentStat, InsertSizeMetricAlgo, MeanQualityByCycle, QualDistribution,
# BaseDistributionByCycle, QualityYield, GCBias and WgsMetricsAlgo, with
# CoverageMetrics (writing its per-locus table) and HsMetricAlgo (300 random
# 200-base targets, baits padded by 60, as in bench/coverage.sh), at 1 and
# N threads,
# beside `samtools stats -@N -r ref.fa` followed by
# `samtools depth -@N -a -Q 20 -q 20 -s`, timed together. Prints wall time
# and peak memory of each side, the ratio ours/peer (goal: below 1.0 at both
# thread counts; also against samtools stats alone), and each algorithm
# alone at N threads so that a slow one shows.
#
# Usage: bench/metrics.sh [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build] [THREADS=8]
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=metrics

data=${1:-/tmp/benchdata}
build=$(bench_in_repo "${2:-build}")
threads=${3:-8}
driver=$build/src/driver/driver
bench_data "$data"
bench_need samtools
bench_need bedtools
[ -x "$driver" ] || bench_die "$driver is not built (ninja -C $build driver)"
[ -x /usr/bin/time ] || bench_die "/usr/bin/time is missing (apt-get install time)"
bench_workdir metrics
work=$BENCH_WORK
in=$data/sample.bam
ref=$data/ref.fa
[ -s "$ref.fai" ] || samtools faidx "$ref"

# HsMetricAlgo's targets and baits, made as bench/coverage.sh makes them.
cut -f 1,2 "$ref.fai" >"$work/genome.txt"
bedtools random -l 200 -n 300 -seed 17 -g "$work/genome.txt" | sort -k1,1 -k2,2n |
  bedtools merge >"$work/targets.bed"
bedtools slop -b 60 -i "$work/targets.bed" -g "$work/genome.txt" | bedtools merge >"$work/baits.bed"

algos=(AlignmentStat InsertSizeMetricAlgo MeanQualityByCycle QualDistribution BaseDistributionByCycle QualityYield GCBias
  WgsMetricsAlgo CoverageMetrics HsMetricAlgo)
group_args() {
  local a
  for a in "${algos[@]}"; do
    if [ "$a" = GCBias ]; then
      printf '%s\n' --algo GCBias --summary "$work/GCBias.summary.txt" "$work/GCBias.txt"
    elif [ "$a" = HsMetricAlgo ]; then
      printf '%s\n' --algo HsMetricAlgo --targets_list "$work/targets.bed" --baits_list "$work/baits.bed" \
        "$work/HsMetricAlgo.txt"
    else
      printf '%s\n' --algo "$a" "$work/$a.txt"
    fi
  done
}
mapfile -t all < <(group_args)

echo "bench: $in, $(samtools view -c -@ "$threads" "$in") records, $(bench_size "$in")"
printf '%-8s %10s %10s %10s %10s %10s %12s %12s\n' threads ours_s ours_MB stats_s depth_s peer_MB ours/peer ours/stats
for t in 1 "$threads"; do
  read -r o_s o_kb < <(bench_measure "$driver" -t "$t" -r "$ref" -i "$in" "${all[@]}")
  read -r s_s s_kb < <(bench_measure samtools stats -@ "$t" -r "$ref" "$in")
  read -r d_s d_kb < <(bench_measure samtools depth -@ "$t" -a -Q 20 -q 20 -s -o "$work/depth.txt" "$in")
  awk -v t="$t" -v o="$o_s" -v ok="$o_kb" -v s="$s_s" -v d="$d_s" -v sk="$s_kb" -v dk="$d_kb" 'BEGIN {
    pk = sk > dk ? sk : dk
    printf "%-8s %10.2f %10.0f %10.2f %10.2f %10.0f %12.2f %12.2f\n", t, o, ok / 1024, s, d, pk / 1024, o / (s + d), o / s }'
done

echo "each algorithm alone at $threads threads:"
for a in "${algos[@]}"; do
  if [ "$a" = GCBias ]; then
    args=(--algo GCBias --summary "$work/alone.summary.txt" "$work/alone.txt")
  elif [ "$a" = HsMetricAlgo ]; then
    args=(--algo HsMetricAlgo --targets_list "$work/targets.bed" --baits_list "$work/baits.bed" "$work/alone.txt")
  else
    args=(--algo "$a" "$work/alone.txt")
  fi
  read -r a_s a_kb < <(bench_measure "$driver" -t "$threads" -r "$ref" -i "$in" "${args[@]}")
  awk -v a="$a" -v s="$a_s" -v k="$a_kb" 'BEGIN { printf "  %-24s %8.2f s %8.0f MB\n", a, s, k / 1024 }'
done
