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
#        bench/vareval.sh crosscheck [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build] [THREADS=8]
#
# The crosscheck mode compares the report with bcftools on the bench data:
# the Haplotyper's calls against dwgsim's truth, both atomised
# (`bcftools norm -a -m -any -f ref.fa`), without "*" alleles, then
# `bcftools norm -d both`. It prints nSNPs, nMNPs, nInsertions + nDeletions,
# nComplex and tiTvRatio beside `bcftools stats`, and TP and TP + FN beside
# `bcftools isec -c both -f .,PASS` and the truth's record count.
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=vareval

crosscheck() {
  local data=${1:-/tmp/benchdata} build threads=${3:-8} driver work ref
  build=$(bench_in_repo "${2:-build}")
  driver=$build/src/driver/driver
  bench_data "$data"
  bench_need bcftools
  bench_need tabix
  [ -x "$driver" ] || bench_die "$driver is not built (ninja -C $build driver)"
  bench_workdir vareval-check
  work=$BENCH_WORK
  ref=$data/ref.fa
  "$driver" -t "$threads" -r "$ref" -i "$data/sample.bam" --algo Haplotyper "$work/calls.vcf.gz" 2>/dev/null
  # prep IN OUT: atomised, no "*" alleles, one SNP and one indel per position.
  prep() {
    bcftools view "$1" -Ov 2>/dev/null | awk 'BEGIN { OFS = "\t" } /^#/ { print; next } { $8 = "."; print }' |
      bcftools norm -f "$ref" -a -m -any -Ov 2>/dev/null | bcftools view -e 'ALT="*"' -Ov |
      bcftools norm -d both -Oz -o "$2" 2>/dev/null
    tabix -f -p vcf "$2"
  }
  prep "$work/calls.vcf.gz" "$work/e.vcf.gz"
  prep "$data/sample.truth.vcf" "$work/t.vcf.gz"
  "$driver" -r "$ref" --algo VariantEvaluator --eval "$work/e.vcf.gz" --comp "$work/t.vcf.gz" "$work/report.txt" \
    2>/dev/null
  # ours TABLE COLUMN: the value in the stratum comp, eval, none, all.
  ours() {
    awk -F'\t' -v t="$1" -v c="$2" '$1 == t && !h { for (i = 1; i <= NF; i++) if ($i == c) k = i; h = 1; next }
      $1 == t && $2 == "comp" && $3 == "eval" && $5 == "all" { print $k; exit }' "$work/report.txt"
  }
  sn() { bcftools stats "$work/e.vcf.gz" | awk -F'\t' -v k="$1" '$1 == "SN" && $3 == k { print $4 }'; }
  local tstv both truth
  tstv=$(bcftools stats "$work/e.vcf.gz" | awk -F'\t' '$1 == "TSTV" { printf "%.2f", $5 }')
  both=$(bcftools isec -c both -f .,PASS -n=2 -w1 "$work/e.vcf.gz" "$work/t.vcf.gz" | grep -vc '^#')
  truth=$(bcftools view -H "$work/t.vcf.gz" | wc -l)
  printf '%-24s %10s %10s\n' value ours bcftools
  printf '%-24s %10s %10s\n' SNPs "$(ours CountVariants nSNPs)" "$(sn 'number of SNPs:')"
  printf '%-24s %10s %10s\n' MNPs "$(ours CountVariants nMNPs)" "$(sn 'number of MNPs:')"
  printf '%-24s %10s %10s\n' indels "$(($(ours CountVariants nInsertions) + $(ours CountVariants nDeletions)))" \
    "$(sn 'number of indels:')"
  printf '%-24s %10s %10s\n' complex "$(ours CountVariants nComplex)" 0
  printf '%-24s %10s %10s\n' ts/tv "$(ours TiTvVariantEvaluator tiTvRatio)" "$tstv"
  printf '%-24s %10s %10s\n' TP "$(ours ValidationReport TP)" "$both"
  printf '%-24s %10s %10s\n' TP+FN "$(($(ours ValidationReport TP) + $(ours ValidationReport FN)))" "$truth"
}

if [ "${1:-}" = crosscheck ]; then
  shift
  crosscheck "$@"
  exit 0
fi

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
