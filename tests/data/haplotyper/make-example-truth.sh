#!/usr/bin/env bash
# Writes example.truth.vcf: the benchmark truth variants inside the bundled
# example's slice (20:2000001-2100000), moved onto the slice's contig.
#
# Usage: tests/data/haplotyper/make-example-truth.sh [BENCH_DATA_DIR=/tmp/benchdata]
set -euo pipefail
src=${1:-/tmp/benchdata}
here=$(cd "$(dirname "$0")" && pwd)
contig=20_2000001_2100000
{
  grep '^##' "$src/sample.truth.vcf" | grep -v '^##contig'
  echo "##contig=<ID=$contig,length=100000>"
  grep '^#CHROM' "$src/sample.truth.vcf"
  awk -F'\t' -v OFS='\t' -v c="$contig" \
    '!/^#/ && $1 == "20" && $2 > 2000000 && $2 <= 2100000 { $1 = c; $2 -= 2000000; print }' \
    "$src/sample.truth.vcf"
} > "$here/example.truth.vcf"
echo "example truth: $(grep -vc '^#' "$here/example.truth.vcf") records"
