#!/usr/bin/env bash
# Joint-genotyping data with real genotypes:
#
#   bench/make-joint-data.sh OUTDIR N [KB] [COV]
#
# - ref.fa: KB kilobases (default 1000) of b37 chromosome 20 from 20:1,000,001
#   (vt-examples, fetched without installing it), contig named "20";
# - truth.vcf.gz: the first N samples of shapeit4-example's reference panel
#   (20:1.0-4.0 Mb), moved onto the slice, sites without a non-reference
#   genotype dropped, REF checked against ref.fa;
# - per sample S (S.bam): two haplotypes by bcftools consensus -H 1 / -H 2,
#   2x150 reads from art_illumina at COV/2 per haplotype (default COV 30)
#   with fixed seeds, bwa mem with the sample's read group, samtools sort;
# - per sample: raw0.S.g.vcf.gz (bcftools mpileup -g 0 -a AD,DP), its
#   converted copy S.g.vcf.gz for GVCFtyper (tests/data/mpileup-to-gvcf.py)
#   and raw.S.g.vcf.gz, the raw copy less the same dropped lines, for
#   bcftools merge -g; all indexed.
# With JOINT_SIM=gvcf no reads are made: bench/simulate-gvcfs.py writes every
# sample's raw0.S.g.vcf (the same genotypes, plus private SNPs) in minutes
# for hundreds of samples, and the conversions follow as above.
# Steps whose output exists are skipped.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 OUTDIR N [KB] [COV]" >&2; exit 1; }
out=$1 n=$2 kb=${3:-1000} cov=${4:-30}
repo=$(cd "$(dirname "$0")/.." && pwd)
panel=/usr/share/doc/shapeit4/examples/test/reference.vcf.gz
tools="samtools bcftools bgzip tabix python3"
[ "${JOINT_SIM:-reads}" = gvcf ] || tools="$tools bwa art_illumina"
for t in $tools; do
  command -v $t >/dev/null || { echo "$t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -r $panel ] || { echo "shapeit4-example not installed (scripts/install-deps.sh)" >&2; exit 1; }
mkdir -p "$out"
cd "$out"
start=1000001
end=$((1000000 + kb * 1000))
if [ ! -s ref.fa ]; then
  tmp=$(mktemp -d)
  chmod 777 "$tmp"
  (cd "$tmp" && apt-get download -qq vt-examples && dpkg -x vt-examples_*.deb x)
  src=$tmp/x/usr/share/doc/vt/examples/ref
  zcat "$src/20.fa.gz.gzi.gz" >"$src/20.fa.gz.gzi"
  samtools faidx "$src/20.fa.gz" "20:$start-$end" | sed '1s/.*/>20/' >ref.fa
  rm -rf "$tmp"
fi
[ -s ref.fa.fai ] || samtools faidx ref.fa
[ "${JOINT_SIM:-reads}" = gvcf ] || [ -s ref.fa.bwt ] || bwa index ref.fa 2>/dev/null
len=$(cut -f2 ref.fa.fai | head -1)
if [ ! -s truth.vcf.gz ]; then
  samples=$(bcftools query -l $panel | head -n "$n" | paste -sd,)
  bcftools view -s "$samples" -r "20:$start-$end" -c 1 -a $panel -Ov 2>/dev/null |
    awk -v off=$((start - 1)) -v len="$len" 'BEGIN{OFS="\t"}
      /^##contig/ {print "##contig=<ID=20,length=" len ">"; next}
      /^#/ {print; next}
      {$2 -= off; print}' |
    bcftools norm --check-ref x -f ref.fa -Oz -o truth.vcf.gz 2>/dev/null
  bcftools norm --check-ref e -f ref.fa truth.vcf.gz -Ou -o /dev/null
  tabix -f -p vcf truth.vcf.gz
fi
sim=${JOINT_SIM:-reads}
if [ "$sim" = gvcf ] && [ ! -s .simulated ]; then
  python3 "$repo/bench/simulate-gvcfs.py" ref.fa truth.vcf.gz . && touch .simulated
fi
i=0
for s in $(bcftools query -l truth.vcf.gz); do
  i=$((i + 1))
  if [ "$sim" != gvcf ] && [ ! -s "$s.bam" ]; then
    for h in 1 2; do
      bcftools consensus -s "$s" -H $h -f ref.fa truth.vcf.gz 2>/dev/null >"hap.$s.$h.fa"
      art_illumina -ss HS25 -i "hap.$s.$h.fa" -p -l 150 -f "$(awk -v c="$cov" 'BEGIN{print c/4}')" \
        -m 400 -s 50 -rs $((1000 * i + h)) -na -q -o "reads.$s.$h." >/dev/null 2>&1
    done
    cat "reads.$s.1.1.fq" "reads.$s.2.1.fq" >"r1.$s.fq"
    cat "reads.$s.1.2.fq" "reads.$s.2.2.fq" >"r2.$s.fq"
    bwa mem -t 2 -R "@RG\tID:$s\tSM:$s" ref.fa "r1.$s.fq" "r2.$s.fq" 2>/dev/null |
      samtools sort -@1 -o "$s.bam" - 2>/dev/null
    samtools index "$s.bam"
    rm -f hap."$s".* reads."$s".* r1."$s".fq r2."$s".fq
  fi
  if [ ! -s "$s.g.vcf.gz.tbi" ]; then
    raw0=raw0.$s.g.vcf
    if [ "$sim" != gvcf ]; then
      raw0=raw0.$s.g.vcf.gz
      bcftools mpileup -g 0 -a AD,DP -f ref.fa "$s.bam" -Oz -o "$raw0" 2>/dev/null
    fi
    python3 "$repo/tests/data/mpileup-to-gvcf.py" "$raw0" "$s.g.vcf" "raw.$s.g.vcf"
    bgzip -f "$s.g.vcf" && tabix -f -p vcf "$s.g.vcf.gz"
    bgzip -f "raw.$s.g.vcf" && tabix -f -p vcf "raw.$s.g.vcf.gz"
  fi
done
echo "make-joint-data: $i samples in $out"
