#!/usr/bin/env bash
# The germline job on the bench data at N threads (default 8), stage by stage,
# beside the peers' pipeline a user would run on the same BAM:
#   ours:  LocusCollector score.txt.gz; Dedup --score_info score.txt.gz
#          dedup.bam; Haplotyper on dedup.bam (with QUALCAL=1 also QualCal on
#          dedup.bam, the truth VCF as known sites, and the Haplotyper run
#          with --qual_cal on its table)
#   peers: samtools sort -n | fixmate -m | sort | markdup (each -@N,
#          uncompressed between stages), then bcftools mpileup | call -mv in
#          N region jobs joined with bcftools concat
# Prints each stage's wall time and peak memory, the sums, our sum scaled to
# a 3.1 Gb genome (by the bench reference's length), and the ratio of each of
# our stages to its peer stage (Dedup: LocusCollector plus Dedup against the
# four samtools stages; Haplotyper: against mpileup | call). The load average
# is printed before and after; the figures are refused (exit 1) when it is
# above MAX_LOAD (default 2) before the run, since a shared machine gives no
# usable times.
#
# Usage: bench/pipeline.sh [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build] [THREADS=8]
# Environment: QUALCAL=1 adds recalibration; MAX_LOAD (default 2).
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=pipeline

data=${1:-/tmp/benchdata}
build=$(bench_in_repo "${2:-build}")
threads=${3:-8}
max_load=${MAX_LOAD:-2}
driver=$build/src/driver/driver
bench_data "$data"
bench_need samtools
bench_need bcftools
bench_need tabix
[ -x "$driver" ] || bench_die "$driver is not built (ninja -C $build driver)"
[ -x /usr/bin/time ] || bench_die "/usr/bin/time is missing (apt-get install time)"
bench_workdir pipeline
work=$BENCH_WORK
in=$data/sample.bam
ref=$data/ref.fa
contig=$(cut -f1 "$ref.fai" | head -n1)
length=$(cut -f2 "$ref.fai" | head -n1)

# peer_calls: bcftools mpileup | call over N equal regions in parallel, joined.
peer_calls() {
  local i a b step parts=""
  step=$(((length + threads - 1) / threads))
  for ((i = 0; i < threads; i++)); do
    a=$((i * step + 1))
    b=$(((i + 1) * step))
    [ "$b" -gt "$length" ] && b=$length
    bcftools mpileup -r "$contig:$a-$b" -f "$ref" -a AD,DP "$work/peer.bam" 2>/dev/null |
      bcftools call -mv -Oz -o "$work/peer.part$i.vcf.gz" 2>/dev/null &
    parts="$parts $work/peer.part$i.vcf.gz"
  done
  wait
  # shellcheck disable=SC2086  # one word per part
  bcftools concat -Oz -o "$work/peer.vcf.gz" $parts 2>/dev/null
}

# check_load WHEN: stops when the 1-minute load average is above MAX_LOAD.
check_load() {
  local l
  l=$(bench_load)
  echo "load $1: $l"
  awk -v l="${l%% *}" -v m="$max_load" 'BEGIN { exit !(l > m) }' &&
    bench_die "load average ${l%% *} above $max_load: no figures (run again on a quiet machine)"
  return 0
}

echo "pipeline: $in ($(bench_size "$in")), $length bp of $contig, $threads threads"
check_load before

rows=()
stage() { # NAME SIDE SECONDS KB
  rows+=("$1 $2 $3 $4")
}

read -r s kb < <(bench_measure "$driver" -t "$threads" -r "$ref" -i "$in" --algo LocusCollector "$work/score.txt.gz")
stage LocusCollector ours "$s" "$kb"
read -r s kb < <(bench_measure "$driver" -t "$threads" -r "$ref" -i "$in" --algo Dedup \
  --score_info "$work/score.txt.gz" "$work/dedup.bam")
stage Dedup ours "$s" "$kb"
qual=()
if [ "${QUALCAL:-0}" = 1 ]; then
  known=()
  if [ -s "$data/sample.truth.vcf" ]; then
    bcftools sort -Oz -o "$work/truth.vcf.gz" "$data/sample.truth.vcf" 2>/dev/null
    tabix -f -p vcf "$work/truth.vcf.gz"
    known=(-k "$work/truth.vcf.gz")
  fi
  read -r s kb < <(bench_measure "$driver" -t "$threads" -r "$ref" -i "$work/dedup.bam" --algo QualCal \
    "${known[@]}" "$work/qualcal.table")
  stage QualCal ours "$s" "$kb"
  qual=(-q "$work/qualcal.table")
fi
read -r s kb < <(bench_measure "$driver" -t "$threads" -r "$ref" -i "$work/dedup.bam" "${qual[@]}" \
  --algo Haplotyper "$work/ours.vcf.gz")
stage Haplotyper ours "$s" "$kb"

read -r s kb < <(bench_measure samtools sort -n -@ "$threads" -u -T "$work/tmp1" -o "$work/n.bam" "$in")
stage sort-n peer "$s" "$kb"
read -r s kb < <(bench_measure samtools fixmate -m -@ "$threads" -u "$work/n.bam" "$work/fm.bam")
stage fixmate peer "$s" "$kb"
read -r s kb < <(bench_measure samtools sort -@ "$threads" -u -T "$work/tmp2" -o "$work/s.bam" "$work/fm.bam")
stage sort peer "$s" "$kb"
read -r s kb < <(bench_measure samtools markdup -@ "$threads" --write-index "$work/s.bam" "$work/peer.bam")
stage markdup peer "$s" "$kb"
t0=$(bench_now)
peer_calls
stage mpileup-call peer "$(printf '%.2f' "$(bench_since "$t0")")" 0
# The run's own threads raise the 1-minute average, so after it the load is only reported.
echo "load after: $(bench_load)"

printf '%-16s %-6s %10s %10s\n' stage side seconds peakMB
for r in "${rows[@]}"; do
  # shellcheck disable=SC2086  # the row's words
  set -- $r
  awk -v n="$1" -v w="$2" -v s="$3" -v k="$4" \
    'BEGIN { printf "%-16s %-6s %10.2f %10s\n", n, w, s, (k > 0 ? sprintf("%.0f", k / 1024) : "-") }'
done
printf '%s\n' "${rows[@]}" | awk -v len="$length" '
  { t[$1] = $3; side[$2] += $3 }
  END {
    dd = t["LocusCollector"] + t["Dedup"]; md = t["sort-n"] + t["fixmate"] + t["sort"] + t["markdup"]
    printf "sum: ours %.2f s, peers %.2f s, ours/peers %.2f\n", side["ours"], side["peer"], side["ours"] / side["peer"]
    printf "ours scaled to 3.1 Gb: %.1f min\n", side["ours"] * 3.1e9 / len / 60
    printf "ratio Dedup (LocusCollector + Dedup / sort-n..markdup): %.2f\n", dd / md
    printf "ratio Haplotyper (/ mpileup | call): %.2f\n", t["Haplotyper"] / t["mpileup-call"]
    if ("QualCal" in t) printf "QualCal: %.2f s (no peer stage)\n", t["QualCal"]
  }'
