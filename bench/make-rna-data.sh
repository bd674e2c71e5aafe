#!/usr/bin/env bash
# Builds RNA benchmark data: a seeded gene model (2 to 12 exons per gene) on
# the chr20 slice of ../shared/data/make-bench-data.sh, its transcripts with
# planted SNVs (tests/tools/simulate_rna.py; heterozygous SNVs on one of the
# two haplotype copies), paired reads from the transcripts by art_illumina,
# spliced alignments by minimap2 -ax splice, and a mapping quality of 255 for
# part of the uniquely placed reads (as RNA aligners give them), sorted and
# indexed with samtools.
#
# Usage: make-rna-data.sh OUTDIR [GENES=300] [COVERAGE=30]
#        make-rna-data.sh OUTDIR ci      (the small set the tests use: a
#                                         random 1.5 Mb reference, 40 genes)
# Environment: BASE_MB (size of the reference slice, default 10), THREADS
# (default 3), SEED (default 60).
# Output in OUTDIR: ref.fa (+ .fai), rna.bam (+ .bai), genes.bed,
# truth.vcf.gz (+ .tbi), transcripts.fa. Re-running with the same arguments
# reuses what exists.
set -euo pipefail
out=${1:?usage: make-rna-data.sh OUTDIR [GENES|ci] [COVERAGE]}
genes=${2:-300}; cov=${3:-30}
threads=${THREADS:-3}; seed=${SEED:-60}; mb=${BASE_MB:-10}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
for t in art_illumina minimap2 samtools bgzip tabix; do
  command -v "$t" >/dev/null || { echo "make-rna-data: $t not installed" >&2; exit 1; }
done
mkdir -p "$out"
if [ "$genes" = ci ]; then
  genes=40
  [ -s "$out/ref.fa" ] || /usr/bin/python3 "$repo/tests/tools/simulate_rna.py" random-ref "$out/ref.fa" 1500000 "$seed"
else
  base_script=/work/shared/data/make-bench-data.sh
  # The reference slice only: coverage 1 keeps the base run short.
  [ -s "$out/base/ref.fa" ] || "$base_script" "$out/base" "$mb" 1 "$threads" >/dev/null
  [ -e "$out/ref.fa" ] || ln -s base/ref.fa "$out/ref.fa"
fi
[ -s "$out/ref.fa.fai" ] || samtools faidx "$out/ref.fa"
if [ ! -s "$out/transcripts.fa" ]; then
  /usr/bin/python3 "$repo/tests/tools/simulate_rna.py" transcripts "$out/ref.fa" "$out" --genes "$genes" --seed "$seed"
  bgzip -f "$out/truth.vcf" && tabix -f -p vcf "$out/truth.vcf.gz"
fi
if [ ! -s "$out/r1.fq" ]; then
  # Each transcript appears twice (one copy per haplotype): half the
  # coverage each.
  art_illumina -ss HS25 -i "$out/transcripts.fa" -p -l 100 -f $((cov / 2)) -m 200 -s 20 -rs "$seed" \
    -na -o "$out/r" >/dev/null 2>&1
fi
if [ ! -s "$out/rna.bam" ]; then
  # Some of the reads placed with full confidence get 255, as several RNA
  # aligners write for unique hits.
  minimap2 -ax splice -t "$threads" -R '@RG\tID:rna1\tSM:rna\tPL:ILLUMINA\tLB:lib1' "$out/ref.fa" \
    "$out/r1.fq" "$out/r2.fq" 2>/dev/null \
    | awk 'BEGIN { FS = OFS = "\t" } /^@/ { print; next } { if ($5 == 60 && (NR % 3) != 0) $5 = 255; print }' \
    | samtools sort -@ "$threads" -m 1G -o "$out/rna.bam" -
  samtools index "$out/rna.bam"
fi
echo "RNA data in $out: $(samtools view -c "$out/rna.bam") records, $(cut -f4 "$out/genes.bed" | sort -u | wc -l) genes," \
  "$(zcat "$out/truth.vcf.gz" | grep -vc '^#') planted SNVs"
