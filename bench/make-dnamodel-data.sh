#!/usr/bin/env bash
# Genotype-model data: two independent read sets on one reference slice,
# their germline calls with the model features, and the calls' truth.
#
#   bench/make-dnamodel-data.sh OUTDIR [MB=10] [COV=10] [DRIVER]
#
# - A/: the bench slice (MB megabases of chromosome 20) at COV x, dwgsim seed
#   11 (/work/shared/data/make-bench-data.sh); B/: the same reference with
#   dwgsim seed 23, its own mutations and reads, bwa mem, samtools sort;
# - per set S: S/calls.vcf.gz, Haplotyper calls at call and emit confidence
#   10 with the annotations the models read (MQ0, NBQ, ReadPosEndDist, UDP,
#   RPA, RU, GC, Entropy), split to one ALT per line (bcftools norm -m -any);
#   S/label.vcf.gz, the same calls with INFO LABEL (copies of the ALT in the
#   truth); S/truth2.vcf.gz, the two-sample truth (true GT; BD=TP/FP) that
#   DNAModelTrain's --truth reads; all indexed.
# - S/calls.g.vcf.gz, a gVCF of the same reads.
# Steps whose output exists are skipped.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 OUTDIR [MB] [COV] [DRIVER]" >&2; exit 1; }
out=$1 mb=${2:-10} cov=${3:-10}
repo=$(cd "$(dirname "$0")/.." && pwd)
driver=${4:-$repo/build/src/driver/driver}
threads=$(nproc)
for t in samtools bcftools bgzip tabix bwa dwgsim python3; do
  command -v $t >/dev/null || { echo "$t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$driver" ] || { echo "driver not built: $driver" >&2; exit 1; }
mkdir -p "$out/A" "$out/B"
out=$(cd "$out" && pwd)
/work/shared/data/make-bench-data.sh "$out/A" "$mb" "$cov" "$threads" >/dev/null
ref=$out/A/ref.fa
if [ ! -s "$out/B/sample.bam" ]; then
  cd "$out/B"
  len=$(cut -f2 "$ref.fai" | head -1)
  pairs=$(( len * cov / 300 ))
  dwgsim -z 23 -N "$pairs" -1 150 -2 150 -d 400 -s 50 -e 0.001-0.01 -E 0.001-0.01 -r 0.001 -R 0.15 -y 0 \
    "$ref" sim >/dev/null 2>&1
  mv sim.mutations.vcf sample.truth.vcf
  bwa mem -t "$threads" -R '@RG\tID:rg1\tSM:sample1\tPL:ILLUMINA\tLB:lib1' "$ref" \
    sim.bwa.read1.fastq.gz sim.bwa.read2.fastq.gz 2>/dev/null |
    samtools sort -@ "$threads" -m 1G -o sample.bam -
  samtools index sample.bam
  rm -f sim.*
fi
ann="MQ0,NBQ,ReadPosEndDist,UDP,RPA,RU,GC,Entropy"
for s in A B; do
  d=$out/$s
  cd "$d"
  if [ ! -s calls.vcf.gz ]; then
    "$driver" -t "$threads" -r "$ref" -i sample.bam \
      --algo Haplotyper --call_conf 10 --emit_conf 10 --annotation "$ann" raw.vcf.gz \
      --algo Haplotyper --emit_mode gvcf --annotation "$ann" calls.g.vcf.gz 2>hc.log
    bcftools norm -m -any -Oz -o calls.vcf.gz raw.vcf.gz 2>/dev/null
    tabix -f calls.vcf.gz
  fi
  if [ ! -s label.vcf.gz ]; then
    bcftools norm -m -any sample.truth.vcf 2>/dev/null | grep -v '^##contig' > truth.norm.vcf
    zcat calls.vcf.gz > calls.vcf
    /usr/bin/python3 "$repo/tests/data/vmodel/label-calls.py" calls.vcf truth.norm.vcf label.vcf truth2.vcf
    for f in label truth2; do bgzip -f $f.vcf && tabix -f $f.vcf.gz; done
    rm -f calls.vcf
  fi
  echo "$s: $(zcat calls.vcf.gz | grep -vc '^#') calls, $(zcat label.vcf.gz | grep -c 'LABEL=0') false"
done
