#!/usr/bin/env bash
# Phasing data with a known truth, from Debian tools only.
#   OUTDIR/truth.vcf.gz   the bench data's truth as phased genotypes (INFO pl
#                         1 -> 1|0, 2 -> 0|1, 3 -> 1|1; records without pl
#                         left out), one sample "sample"
#   OUTDIR/input.vcf.gz   the same records with '/' genotypes (the phaser's
#                         input)
#   OUTDIR/short.bam      the bench data's short-read BAM (a link)
#   OUTDIR/long.bam       long reads: the two haplotypes made by
#                         `bcftools consensus -H 1/-H 2`, pbsim's CCS model
#                         (15 kb mean length) at COV x on each, read names
#                         prefixed "h1_"/"h2_", aligned with
#                         `minimap2 -ax map-hifi` under one read group
# Usage: bench/make-phasing-data.sh DATA_DIR OUTDIR [COV=15] [MEGABASES=all]
# DATA_DIR holds ref.fa and sample.truth.vcf (made by
# /work/shared/data/make-bench-data.sh when missing). MEGABASES cuts the
# long-read set to the first megabases of the contig (0.5 for the small set).
# Seeded; re-running reuses what exists. Run by hand.
set -euo pipefail
data=${1:?usage: make-phasing-data.sh DATA_DIR OUTDIR [COV] [MEGABASES]}
out=${2:?usage: make-phasing-data.sh DATA_DIR OUTDIR [COV] [MEGABASES]}
cov=${3:-15}
mb=${4:-}
for t in bcftools bgzip tabix samtools pbsim minimap2; do
  command -v "$t" >/dev/null || { echo "make-phasing-data: $t not installed" >&2; exit 1; }
done
[ -s "$data/ref.fa" ] || /work/shared/data/make-bench-data.sh "$data"
mkdir -p "$out"
cd "$out"
ref=$data/ref.fa
contig=$(cut -f1 "$ref.fai" | head -1)
len=$(cut -f2 "$ref.fai" | head -1)
if [ -n "$mb" ]; then len=$(awk -v m="$mb" -v l="$len" 'BEGIN { x = int(m * 1000000); print (x < l ? x : l) }'); fi

if [ ! -s truth.vcf.gz ]; then
  awk -F'\t' -v OFS='\t' -v contig="$contig" -v len="$len" '
    /^##/ { print; next }
    /^#CHROM/ {
      print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"
      print "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set\">"
      print $1, $2, $3, $4, $5, $6, $7, $8, "FORMAT", "sample"; next
    }
    $1 != contig || $2 > len { next }
    {
      pl = ""; n = split($8, info, ";")
      for (i = 1; i <= n; i++) if (info[i] ~ /^pl=/) pl = substr(info[i], 4)
      if (pl == 1) gt = "1|0"; else if (pl == 2) gt = "0|1"; else if (pl == 3) gt = "1|1"; else next
      print $1, $2, $3, $4, $5, $6, "PASS", $8, "GT", gt
    }' "$data/sample.truth.vcf" | bcftools sort -Oz -o truth.vcf.gz 2>/dev/null
  tabix -f -p vcf truth.vcf.gz
fi
if [ ! -s input.vcf.gz ]; then
  bcftools view truth.vcf.gz | sed '/^#/!s/|/\//' | bgzip -c >input.vcf.gz
  tabix -f -p vcf input.vcf.gz
fi
[ -e short.bam ] || { ln -s "$data/sample.bam" short.bam; ln -s "$data/sample.bam.bai" short.bam.bai; }

if [ ! -s long.bam ]; then
  samtools faidx "$ref" "$contig:1-$len" | sed "1s/.*/>$contig/" >slice.fa
  samtools faidx slice.fa
  for h in 1 2; do
    bcftools consensus -H "$h" -f slice.fa truth.vcf.gz 2>/dev/null >"hap$h.fa"
    pbsim --prefix "sim$h" --data-type CCS --depth "$cov" --length-mean 15000 --length-sd 3000 \
      --length-max 30000 --model_qc /usr/share/pbsim/models/model_qc_ccs --seed "$h" "hap$h.fa" >/dev/null 2>&1
    sed "1~4s/^@/@h${h}_/" "sim${h}_0001.fastq" >"long$h.fastq"
  done
  cat long1.fastq long2.fastq |
    minimap2 -t "$(nproc)" -ax map-hifi -R '@RG\tID:long\tSM:sample' "$ref" - 2>/dev/null |
    samtools sort -@ 4 -o long.bam - 2>/dev/null
  samtools index long.bam
  rm -f sim?_0001.* long?.fastq
fi
echo "make-phasing-data: $out (contig $contig, $len bases, long reads ${cov}x per haplotype)"
