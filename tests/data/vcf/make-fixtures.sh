#!/usr/bin/env bash
# Rebuilds the VCF fixtures of the VCF reader tests from the bundled example
# (examples/ref.fa, examples/sample.bam):
#   calls_mv.vcf.gz     variant calls (bcftools call -mv)
#   calls_m.vcf.gz      all-sites calls over the first 10 kb (bcftools call -m)
#   calls_gvcf.vcf.gz   gVCF with END blocks over the first 30 kb (call -m -g 5)
#   genotypes.vcf.gz    real genotypes of 300 samples: shapeit4-example's
#                       reference.vcf.gz records in chr20:2,060,001-2,160,000,
#                       moved onto the example contig (POS - 2,060,000)
#   long_records.vcf.gz END records up to 100 kb long and one record of
#                       100,000 characters
# Needs bcftools, bgzip and the shapeit4-example package.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ex=$(cd "$here/../../../examples" && pwd)
contig=20_2000001_2100000
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

bcftools mpileup -a AD,DP -f "$ex/ref.fa" "$ex/sample.bam" -Ou 2>/dev/null | bcftools call -mv -Oz -o "$here/calls_mv.vcf.gz"
bcftools mpileup -a AD,DP -f "$ex/ref.fa" -r "$contig:1-10000" "$ex/sample.bam" -Ou 2>/dev/null \
  | bcftools call -m -Oz -o "$here/calls_m.vcf.gz"
bcftools mpileup -a AD,DP -f "$ex/ref.fa" -r "$contig:1-30000" "$ex/sample.bam" -Ou 2>/dev/null \
  | bcftools call -m -g 5 -Oz -o "$here/calls_gvcf.vcf.gz"

ref=/usr/share/doc/shapeit4/examples/test/reference.vcf.gz
{
  bcftools view -h "$ref" | grep -v '^##contig' \
    | sed "s/^#CHROM/##contig=<ID=$contig,length=100000>\n#CHROM/"
  bcftools view -H -r 20:2060001-2160000 "$ref" \
    | awk -v c="$contig" 'BEGIN { OFS = "\t" } { $1 = c; $2 = $2 - 2060000; print }'
} | bgzip > "$here/genotypes.vcf.gz"
bcftools norm --check-ref e -f "$ex/ref.fa" "$here/genotypes.vcf.gz" -Ou -o /dev/null

# Records at every 997th base with END blocks of growing length (up to
# 100 kb, clipped to the contig), and one record whose INFO makes the line
# 100,000 characters long.
samtools faidx "$ex/ref.fa" "$contig" | python3 -c '
import sys
c = sys.argv[1]
seq = "".join(l.strip() for l in sys.stdin if not l.startswith(">"))
out = ["##fileformat=VCFv4.2", "##contig=<ID=%s,length=100000>" % c,
       "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End position\">",
       "##INFO=<ID=PAD,Number=1,Type=String,Description=\"Padding\">",
       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"]
for n, p in enumerate(range(1, 100001, 997), 1):
    b = seq[p - 1]
    if n % 7 == 0:
        out.append("%s\t%d\t.\t%s\t<*>\t.\t.\tEND=%d" % (c, p, b, min(p + n * 1000, 100000)))
    elif n == 50:
        line = "%s\t%d\t.\t%s\tT\t.\t.\tPAD=" % (c, p, b)
        out.append(line + "A" * (100000 - len(line)))
    else:
        out.append("%s\t%d\t.\t%s\tT\t.\t.\t." % (c, p, b))
print("\n".join(out))
' "$contig" | bgzip > "$here/long_records.vcf.gz"
ls -l "$here"/*.vcf.gz
