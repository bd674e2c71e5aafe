#!/usr/bin/env bash
# Rebuilds the bundled example from the benchmark data set: a 100 kb slice of
# the chromosome 20 reference (ref.fa with its .fai) and the simulated read
# pairs that fall in it, aligned to the slice (sample.bam with its .bai).
#
# Usage: examples/make-example.sh [BENCH_DATA_DIR=/tmp/benchdata]
# The benchmark data set is made by /work/shared/data/make-bench-data.sh.
set -euo pipefail
src=${1:-/tmp/benchdata}
here=$(cd "$(dirname "$0")" && pwd)
region=20:2000001-2100000
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

samtools faidx "$src/ref.fa" "$region" | sed '1s/.*/>20_2000001_2100000/' > "$here/ref.fa"
samtools faidx "$here/ref.fa"
bwa index -p "$tmp/slice" "$here/ref.fa" 2>/dev/null

# Both mates of every pair with a read in the region; pairs with a mate
# elsewhere are dropped.
samtools view -u "$src/sample.bam" "$region" | samtools collate -u -O - "$tmp/c" \
  | samtools fastq -1 "$tmp/r1.fq" -2 "$tmp/r2.fq" -s /dev/null -0 /dev/null - 2>/dev/null
(cd "$tmp" && bwa mem -K 10000000 -t "$(nproc)" -R '@RG\tID:rg1\tSM:sample1\tPL:ILLUMINA\tLB:lib1' slice r1.fq r2.fq 2>/dev/null) \
  | samtools sort --no-PG -o "$here/sample.bam" -
samtools index "$here/sample.bam"
echo "example: $(cut -f2 "$here/ref.fa.fai") bases, $(samtools view -c "$here/sample.bam") records"
