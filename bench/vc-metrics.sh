#!/usr/bin/env bash
# Variant-calling metrics on the bench call set: the truth calls of the bench
# data with genotypes (heterozygous or homozygous by their phasing tag) as
# the call set, and a dbSNP made from them by
# tests/data/metrics/make_vc_inputs.py. One driver pass with CollectVCMetrics
# at 1 and N threads, beside `bcftools stats -s -` of the call set followed by
# `bcftools isec` against the dbSNP, timed together. Prints wall times and
# their ratio.
#
# Usage: bench/vc-metrics.sh [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build] [THREADS=8]
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=vc-metrics

data=${1:-/tmp/benchdata}
build=$(bench_in_repo "${2:-build}")
threads=${3:-8}
driver=$build/src/driver/driver
bench_data "$data"
bench_need bcftools
bench_need bgzip
bench_need tabix
bench_readable "$data/sample.truth.vcf"
[ -x "$driver" ] || bench_die "$driver is not built (ninja -C $build driver)"
bench_workdir vc-metrics
work=$BENCH_WORK
ref=$data/ref.fa

awk 'BEGIN { OFS = "\t" }
  /^##/ { print; next }
  /^#CHROM/ {
    print "##FILTER=<ID=LowQual,Description=\"Low quality\">"
    print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"
    print $0, "FORMAT", "sample"
    next
  }
  { gt = ($8 ~ /pl=3/) ? "1/1" : "0/1"; if (NR % 9 == 0) $7 = "LowQual"; print $0, "GT", gt }' \
  "$data/sample.truth.vcf" | python3 "$BENCH_REPO/tests/data/metrics/make_vc_inputs.py" "$work/calls.vcf" "$work/dbsnp.vcf"
for f in calls dbsnp; do
  bgzip -f "$work/$f.vcf"
  tabix -f -p vcf "$work/$f.vcf.gz"
done
calls=$work/calls.vcf.gz
dbsnp=$work/dbsnp.vcf.gz

peer() {
  bcftools stats -s - "$calls" >/dev/null
  rm -rf "$work/isec"
  bcftools isec -c all -p "$work/isec" "$calls" "$dbsnp"
}
echo "bench: $(grep -vc '^#' "$data/sample.truth.vcf") calls, load $(bench_load)"
bench_best 3 peer
p=$BEST_RAW
printf '%-8s %10s %10s %10s\n' threads ours_s peer_s ours/peer
for t in 1 "$threads"; do
  bench_best 3 "$driver" -t "$t" -r "$ref" --algo CollectVCMetrics --vcf "$calls" --dbsnp "$dbsnp" "$work/vc"
  printf '%-8s %10.3f %10.3f %10.2f\n' "$t" "$BEST_RAW" "$p" "$(bench_div "$BEST_RAW" "$p")"
done
