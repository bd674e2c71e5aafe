#!/usr/bin/env bash
# Somatic-model data: low-confidence calls of the bench slice and their
# truth, normalised, split into a training and a held-out half.
#
#   bench/make-tnmodel-data.sh OUTDIR [MB=10] [COV=10] [DRIVER]
#
# - the bench slice (/work/shared/data/make-bench-data.sh): ref.fa,
#   sample.bam and its truth (TruthVCF, the simulator's mutations);
# - calls.vcf.gz: Haplotyper calls at call and emit confidence 2, and
#   truth.vcf.gz, both split to one ALT per line and left-aligned
#   (bcftools norm -m -any -f ref.fa), indexed;
# - half.txt: the contig and position that split the slice in two halves
#   (training: before it; held out: from it on).
# Steps whose output exists are skipped.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 OUTDIR [MB] [COV] [DRIVER]" >&2; exit 1; }
out=$1 mb=${2:-10} cov=${3:-10}
repo=$(cd "$(dirname "$0")/.." && pwd)
driver=${4:-$repo/build/src/driver/driver}
threads=$(nproc)
for t in samtools bcftools bgzip tabix python3; do
  command -v $t >/dev/null || { echo "$t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$driver" ] || { echo "driver not built: $driver" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
/work/shared/data/make-bench-data.sh "$out" "$mb" "$cov" "$threads" >/dev/null
cd "$out"
ref=$out/ref.fa
truth=$out/sample.truth.vcf
if [ ! -s calls.vcf.gz ]; then
  "$driver" -t "$threads" -r "$ref" -i sample.bam --algo Haplotyper --call_conf 2 --emit_conf 2 raw.vcf.gz 2>hc.log
  bcftools norm -m -any -f "$ref" -Oz -o calls.vcf.gz raw.vcf.gz 2>/dev/null
  tabix -f calls.vcf.gz
fi
if [ ! -s truth.vcf.gz ]; then
  [ -s "$truth" ] || { echo "no truth VCF in $out" >&2; exit 1; }
  bcftools norm -m -any -f "$ref" "$truth" 2>/dev/null | bcftools sort -Oz -o truth.vcf.gz 2>/dev/null
  tabix -f truth.vcf.gz
fi
contig=$(cut -f1 "$ref.fai" | head -1)
len=$(cut -f2 "$ref.fai" | head -1)
echo "$contig $(( len / 2 ))" > half.txt
echo "$out: calls $(bcftools view -H calls.vcf.gz | wc -l), truth $(bcftools view -H truth.vcf.gz | wc -l)"
