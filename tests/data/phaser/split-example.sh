#!/usr/bin/env bash
# Cuts the bundled example into two contigs c1 and c2 of 50 kb each, for the
# VariantPhaser tests: DIR/ref.fa, DIR/two.bam (reads wholly inside one half,
# their pairing dropped) and DIR/calls.vcf.gz (CALLS moved to the halves).
# Usage: split-example.sh EXAMPLES_DIR CALLS.vcf.gz DIR
set -euo pipefail
E=$1; CALLS=$2; DIR=$3
cd "$DIR"
C=$(head -1 "$E/ref.fa" | cut -c2- | cut -d' ' -f1)
samtools faidx "$E/ref.fa" "$C:1-50000" | sed '1s/.*/>c1/' > ref.fa
samtools faidx "$E/ref.fa" "$C:50001-100000" | sed '1s/.*/>c2/' >> ref.fa
samtools faidx ref.fa
samtools view -h "$E/sample.bam" | awk -F'\t' -v OFS='\t' '
/^@SQ/ { print "@SQ\tSN:c1\tLN:50000"; print "@SQ\tSN:c2\tLN:50000"; next }
/^@/ { print; next }
$3 == "*" { next }
{ f = $2; for (b = 1; b <= 128; b *= 2) if (b==1||b==2||b==8||b==32||b==64||b==128) if (int(f / b) % 2) f -= b;
  $2 = f; $7 = "*"; $8 = 0; $9 = 0;
  if ($4 + 400 < 50000) { $3 = "c1" } else if ($4 > 50000) { $3 = "c2"; $4 -= 50000 } else next
  print }' | samtools sort -o two.bam - 2>/dev/null
samtools index two.bam
bcftools view "$CALLS" | awk -F'\t' -v OFS='\t' '
/^##contig/ { print "##contig=<ID=c1,length=50000>"; print "##contig=<ID=c2,length=50000>"; next }
/^#/ { print; next }
{ if ($2 <= 50000) $1 = "c1"; else { $1 = "c2"; $2 -= 50000 } print }' | bgzip > calls.vcf.gz
tabix -p vcf calls.vcf.gz
