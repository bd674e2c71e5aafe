#!/usr/bin/env bash
# Rebuilds the seed corpora of the vcf_line, tbi and idx fuzz targets from
# the VCF fixtures (the .tbi seeds decompressed, as the tbi target takes them).
# Usage: tests/fuzz/make-vcf-corpus.sh BUILD_DIR   (for its tests/tools/vcfquery)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../data/vcf
vcfquery=$1/tests/tools/vcfquery
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
c=$here/corpus

bgzip -dc "$data/calls_mv.vcf.gz" | head -60 > "$c/vcf_line/calls_head.vcf"
bgzip -dc "$data/calls_gvcf.vcf.gz" | grep -v '^##' | head -8 > "$c/vcf_line/gvcf_blocks.vcf"
bgzip -dc "$data/genotypes.vcf.gz" | grep -v '^##' | head -2 > "$c/vcf_line/samples.vcf"
printf 'c\t1\t.\tA\tC\t.\t.\tEND=5;DP=3;DB\tGT:AD:DP\t0/1:3,4\t1/1\nc\t\t.\nc 1\nc\t99999999999\t.\tA\tC\t.\t.\t.\n' \
  > "$c/vcf_line/odd_lines.vcf"
printf '1x2+2x3+3\t' > "$c/vcf_line/run_lengths.txt"

bgzip -dc "$data/calls_mv.vcf.gz" | head -200 | bgzip > "$tmp/a.vcf.gz"
tabix -p vcf "$tmp/a.vcf.gz"
bgzip -dc "$tmp/a.vcf.gz.tbi" > "$c/tbi/tabix_made"
cp "$data/calls_gvcf.vcf.gz" "$tmp/g.vcf.gz"
"$vcfquery" --index tbi "$tmp/g.vcf.gz"
bgzip -dc "$tmp/g.vcf.gz.tbi" > "$c/tbi/ours"

bgzip -dc "$data/calls_gvcf.vcf.gz" > "$tmp/p.vcf"
VCF_INDEX_TYPE=1 "$vcfquery" --index idx "$tmp/p.vcf"
cp "$tmp/p.vcf.idx" "$c/idx/linear"
VCF_INDEX_TYPE=2 "$vcfquery" --index idx "$tmp/p.vcf"
cp "$tmp/p.vcf.idx" "$c/idx/interval_tree"
ls -l "$c/vcf_line" "$c/tbi" "$c/idx"
