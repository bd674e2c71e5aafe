#!/usr/bin/env bash
# Depth of coverage and hybrid-selection metrics on the bench BAM, at 1 and N
# threads, each beside its peers:
#   - CoverageMetrics --partition sample, writing its per-locus table, beside
#     `samtools depth -@N -a`, which writes its own table;
#   - CoverageMetrics --omit_base_output --count_type 1 beside
#     `mosdepth -n -t N` (mate overlaps counted once by both);
#   - HsMetricAlgo on 300 random 200-base targets (merged) with baits made of
#     the targets padded by 60, beside `samtools bedcov` and
#     `samtools depth -a -b`, timed together.
# Threads: `driver -t N` runs N workers and one thread that inflates input
# blocks ahead of them, as `samtools depth -@ N` runs N decompression threads
# beside its main thread (QUIRAVEL_READ_AHEAD=0 leaves the driver without it).
#
# Prints wall time and peak memory of each side and the ratio ours/peer
# (goal: below 1.0 against every peer at N threads and against samtools at
# 1 thread; mosdepth's single-thread ratio is reported).
#
# On a shared machine each command runs REPS times and the fastest run counts
# (peak memory is the largest of the runs).
#
# Usage: bench/coverage.sh [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build] [THREADS=8] [REPS=3]
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=coverage

data=${1:-/tmp/benchdata}
build=$(bench_in_repo "${2:-build}")
threads=${3:-8}
reps=${4:-3}
driver=$build/src/driver/driver
bench_data "$data"
bench_need samtools
bench_need bedtools
bench_need mosdepth "mosdepth not installed (scripts/install-deps.sh)"
[ -x "$driver" ] || bench_die "$driver is not built (ninja -C $build driver)"
[ -x /usr/bin/time ] || bench_die "/usr/bin/time is missing (apt-get install time)"
bench_workdir coverage
work=$BENCH_WORK
in=$data/sample.bam
ref=$data/ref.fa
[ -s "$ref.fai" ] || samtools faidx "$ref"

# mosdepth loads htslib by the unversioned name, which only the development
# package provides; a private link stands in for it.
mkdir -p "$work/lib"
hts=(/usr/lib/*/libhts.so.[0-9]*)
[ -e "${hts[0]}" ] || bench_die "no libhts shared library found"
ln -sf "${hts[0]}" "$work/lib/libhts.so"

# The bench targets and baits.
cut -f 1,2 "$ref.fai" >"$work/genome.txt"
bedtools random -l 200 -n 300 -seed 17 -g "$work/genome.txt" | sort -k1,1 -k2,2n |
  bedtools merge >"$work/targets.bed"
bedtools slop -b 60 -i "$work/targets.bed" -g "$work/genome.txt" | bedtools merge >"$work/baits.bed"

# measure COMMAND...: "seconds peak-KB": the fastest of REPS runs and the
# largest peak.
measure() {
  local log=$work/time.log r
  : >"$work/times.log"
  for ((r = 0; r < reps; r++)); do
    /usr/bin/time -v "$@" >/dev/null 2>"$log" || { cat "$log" >&2; bench_die "failed: $*"; }
    cat "$log" >>"$work/times.log"
  done
  awk -F': ' '
    /Elapsed \(wall clock\)/ {
      n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]
      if (best == "" || s < best) best = s
    }
    /Maximum resident set size/ { if ($2 > rss) rss = $2 }
    END { printf "%.2f %d\n", best, rss }' "$work/times.log"
}

# row LABEL THREADS OURS_S OURS_KB PEER_S PEER_KB
row() {
  awk -v l="$1" -v t="$2" -v o="$3" -v ok="$4" -v p="$5" -v pk="$6" 'BEGIN {
    printf "%-22s %7s %9.2f %9.0f %9.2f %9.0f %9.2f\n", l, t, o, ok / 1024, p, pk / 1024, o / p }'
}

echo "bench: $in, $(samtools view -c -@ "$threads" "$in") records, $(bench_size "$in");" \
  "$(wc -l <"$work/targets.bed") targets, $(awk '{s += $3 - $2} END {print s}' "$work/targets.bed") bases;" \
  "fastest of $reps runs"
printf '%-22s %7s %9s %9s %9s %9s %9s\n' run threads ours_s ours_MB peer_s peer_MB ours/peer
for t in 1 "$threads"; do
  read -r o_s o_kb < <(measure "$driver" -t "$t" -r "$ref" -i "$in" --algo CoverageMetrics --partition sample \
    "$work/cov.txt")
  read -r p_s p_kb < <(measure samtools depth -@ "$t" -a -o "$work/depth.txt" "$in")
  row "locus vs samtools" "$t" "$o_s" "$o_kb" "$p_s" "$p_kb"

  read -r o_s o_kb < <(measure "$driver" -t "$t" -r "$ref" -i "$in" --algo CoverageMetrics --omit_base_output \
    --count_type 1 "$work/cov2.txt")
  read -r p_s p_kb < <(measure env LD_LIBRARY_PATH="$work/lib" mosdepth -n -t "$t" "$work/md" "$in")
  row "summary vs mosdepth" "$t" "$o_s" "$o_kb" "$p_s" "$p_kb"

  read -r o_s o_kb < <(measure "$driver" -t "$t" -r "$ref" -i "$in" --algo HsMetricAlgo \
    --targets_list "$work/targets.bed" --baits_list "$work/baits.bed" "$work/hs.txt")
  read -r b_s b_kb < <(measure samtools bedcov "$work/targets.bed" "$in")
  read -r d_s d_kb < <(measure samtools depth -@ "$t" -a -b "$work/targets.bed" -o "$work/tdepth.txt" "$in")
  pk=$((b_kb > d_kb ? b_kb : d_kb))
  row "hs vs bedcov+depth" "$t" "$o_s" "$o_kb" "$(awk -v a="$b_s" -v b="$d_s" 'BEGIN {print a + b}')" "$pk"
done
