#!/usr/bin/env bash
# Short tandem repeat data with a known truth, from Debian tools only.
#   OUTDIR/ref.fa                the bench slice (chromosome 20 from 20:60001, as
#                                /work/shared/data/make-bench-data.sh cuts it),
#                                KILOBASES long
#   OUTDIR/repeats.bed           the picked exact repeats (units of 1 or 2 bases,
#                                6 to 40 copies): contig, start, end, unit, copies
#   OUTDIR/{A,B}.truth.vcf.gz    each repeat changed by 1 to 3 units on one
#                                haplotype or both (bcftools norm), with index
#   OUTDIR/{A,B}.sr.bam          30x 2x150 pairs from dwgsim without random
#                                mutations (-r 0 -y 0), base errors 0.1% to 1%
#                                along the read (as the bench data), bwa mem
#   OUTDIR/{A,B}.sr0.bam         the same without sequencing errors (-e 0 -E 0)
#   OUTDIR/{A,B}.lr.bam          20x long reads from pbsim (CLR, its packaged
#                                quality model, accuracy 0.99), minimap2 -ax map-pb
# Usage: bench/make-str-data.sh OUTDIR [REPEATS=2000] [KILOBASES=10000]
#                               [SHORT_COV=30] [LONG_COV=20] [SETS=sr,sr0,lr]
# Seeded; re-running reuses what exists. Run by hand (tests/data/repeat holds a
# small set made by it).
set -euo pipefail
out=${1:?usage: make-str-data.sh OUTDIR [REPEATS] [KILOBASES] [SHORT_COV] [LONG_COV] [SETS]}
repeats=${2:-2000}
kb=${3:-10000}
scov=${4:-30}
lcov=${5:-20}
sets=${6:-sr,sr0,lr}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/common.sh
. "$here/common.sh"
threads=$(nproc)
for t in bcftools bgzip tabix samtools bwa dwgsim pbsim minimap2 python3; do
  command -v "$t" >/dev/null || { echo "make-str-data: $t not installed" >&2; exit 1; }
done
mkdir -p "$out"
cd "$out"

[ -s ref.fa ] || bench_chr20_slice ref.fa 60001 $((60000 + kb * 1000))
[ -s ref.fa.fai ] || samtools faidx ref.fa
len=$(cut -f2 ref.fa.fai | head -1)

if [ ! -s B.truth.vcf.gz ]; then
  python3 "$here/make-str-data.py" ref.fa . "$repeats" 54
  for s in A B; do
    bcftools norm -f ref.fa -O z -o "$s.truth.vcf.gz" "$s.truth.vcf" 2>/dev/null
    tabix -f -p vcf "$s.truth.vcf.gz"
    rm -f "$s.truth.vcf"
  done
fi

has() { [[ ",$sets," == *",$1,"* ]]; }

# Short pairs, half the depth from each haplotype.
short_reads() { # sample suffix error-options...
  local s=$1 suffix=$2
  shift 2
  [ -s "$s.$suffix.bam" ] && return
  [ -s ref.fa.bwt ] || bwa index ref.fa 2>/dev/null
  local pairs=$((len * scov / 600)) h n
  n=$([ "$s" = A ] && echo 1 || echo 2)
  for h in 1 2; do
    dwgsim -z $((h * 100 + ${#suffix} * 10 + n)) -N "$pairs" -1 150 -2 150 -d 400 -s 50 -r 0 -y 0 "$@" \
      "$s.hap$h.fa" "sim$h" >/dev/null 2>&1
  done
  cat sim1.bwa.read1.fastq.gz sim2.bwa.read1.fastq.gz >r1.fq.gz
  cat sim1.bwa.read2.fastq.gz sim2.bwa.read2.fastq.gz >r2.fq.gz
  bwa mem -t "$threads" -R "@RG\tID:$s\tSM:$s\tPL:ILLUMINA\tLB:$s" ref.fa r1.fq.gz r2.fq.gz 2>/dev/null |
    samtools sort -@ 4 -m 1G -o "$s.$suffix.bam" - 2>/dev/null
  samtools index "$s.$suffix.bam"
  rm -f sim1.* sim2.* r1.fq.gz r2.fq.gz
}

long_reads() { # sample
  local s=$1 h n
  n=$([ "$s" = A ] && echo 1 || echo 2)
  [ -s "$s.lr.bam" ] && return
  for h in 1 2; do
    pbsim --prefix "sim$h" --data-type CLR --depth "$(awk -v c="$lcov" 'BEGIN { print c / 2 }')" \
      --model_qc /usr/share/pbsim/models/model_qc_clr --accuracy-mean 0.99 --accuracy-min 0.99 \
      --accuracy-max 1.0 --seed $((h * 10 + n)) "$s.hap$h.fa" >/dev/null 2>&1
    sed "1~4s/^@/@h${h}_/" "sim${h}_0001.fastq" >"long$h.fastq"
  done
  cat long1.fastq long2.fastq |
    minimap2 -t "$threads" -ax map-pb -R "@RG\tID:$s\tSM:$s\tPL:PACBIO" ref.fa - 2>/dev/null |
    samtools sort -@ 4 -o "$s.lr.bam" - 2>/dev/null
  samtools index "$s.lr.bam"
  rm -f sim?_0001.* long?.fastq
}

for s in A B; do
  if has sr; then short_reads "$s" sr -e 0.001-0.01 -E 0.001-0.01; fi
  if has sr0; then short_reads "$s" sr0 -e 0 -E 0; fi
  if has lr; then long_reads "$s"; fi
done
rm -f ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa
echo "make-str-data: $out ($len bases, $(wc -l <repeats.bed) repeats, sets $sets)"
