#!/usr/bin/env bash
# VariantEvaluator on a synthetic call set of 5 million records over 10
# samples against a comparison set of 1 million records (made by
# bench/make-vareval-data.py, seeded, over the bench reference's contigs),
# beside `bcftools stats -s - eval.vcf.gz comp.vcf.gz`. Prints the best wall
# time of a few runs and the peak memory of each, at N threads and at 1
# thread, and our time divided by the peer's (below 1.0: we are faster).
#
# Usage: bench/vareval.sh [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build] [THREADS=8]
#                         [EVAL_RECORDS=5000000] [COMP_RECORDS=1000000]
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=vareval

data=${1:-/tmp/benchdata}
build=$(bench_in_repo "${2:-build}")
threads=${3:-8}
n_eval=${4:-5000000}
n_comp=${5:-1000000}
driver=$build/src/driver/driver
[ -s "$data/ref.fa" ] || bench_data "$data"
bench_need bcftools
bench_need bgzip
bench_need tabix
bench_need samtools
[ -x "$driver" ] || bench_die "$driver is not built (ninja -C $build driver)"
[ -s "$data/ref.fa.fai" ] || samtools faidx "$data/ref.fa"
bench_workdir vareval
work=$BENCH_WORK

python3 "$BENCH_REPO/bench/make-vareval-data.py" "$data/ref.fa.fai" "$work/eval.vcf" "$work/comp.vcf" \
  "$n_eval" "$n_comp" 10
for f in eval comp; do
  bgzip -f -@ 4 "$work/$f.vcf"
  tabix -f -p vcf "$work/$f.vcf.gz"
done
eval_vcf=$work/eval.vcf.gz
comp_vcf=$work/comp.vcf.gz

# peak KILOBYTES COMMAND...: the peak resident memory of one run.
peak() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}

peer() { bcftools stats -s - "$eval_vcf" "$comp_vcf" >/dev/null; }
ours() { "$driver" -t "$1" -r "$data/ref.fa" --algo VariantEvaluator --eval "$eval_vcf" --comp "$comp_vcf" "$work/report.txt"; }

echo "bench: $(zcat "$eval_vcf" | grep -vc '^#') eval records, $(zcat "$comp_vcf" | grep -vc '^#') comp records, load $(bench_load)"
bench_best 3 peer
p=$BEST_RAW
pm=$(peak bcftools stats -s - "$eval_vcf" "$comp_vcf")
printf '%-8s %10s %10s %10s %12s %12s\n' threads ours_s peer_s ours/peer ours_peak_kB peer_peak_kB
for t in "$threads" 1; do
  bench_best 3 ours "$t"
  om=$(peak "$driver" -t "$t" -r "$data/ref.fa" --algo VariantEvaluator --eval "$eval_vcf" --comp "$comp_vcf" \
    "$work/report.txt")
  printf '%-8s %10.3f %10.3f %10.2f %12s %12s\n' "$t" "$BEST_RAW" "$p" "$(bench_div "$BEST_RAW" "$p" 2)" "$om" "$pm"
done
