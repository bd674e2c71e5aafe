#!/usr/bin/env bash
# Cost of indel realignment: `--algo Realigner` beside `--algo ReadWriter`
# (the same read path without realignment) on the bench BAM at 1 and all
# threads; goal: below 2. Prints wall times, the ratio, the reads moved and
# held back, and, when the data has its truth VCF, the reads carrying each
# truth indel (normalised by bcftools norm) before and after, and the number
# of indels with fewer reads after; and (CALL=0 skips it) Haplotyper and
# Genotyper on the input and on the realigned BAM, scored against the truth by
# `bench/genotyper.sh score` (goal: Haplotyper F1 not lower by more than 0.002).
#
# Usage: bench/realigner.sh [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build]
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=realigner

data=${1:-/tmp/benchdata}
build=$(bench_in_repo "${2:-build}")
driver=$build/src/driver/driver
repo=$(cd "$(dirname "$0")/.." && pwd)

bench_data "$data"
[ -x "$driver" ] || bench_die "$driver is not built (make build BUILD_DIR=...)"
bench_workdir realigner
work=$BENCH_WORK
mkdir -p "$work/tmp"

seconds() {
  local t0
  t0=$(bench_now)
  "$@" >/dev/null 2>"$work/err.log" || { cat "$work/err.log" >&2; bench_die "failed: $*"; }
  bench_since "$t0"
}

echo "realigner: $data/sample.bam, $(samtools view -c "$data/sample.bam") records"
printf '%-8s %12s %12s %10s\n' threads realigner_s readwriter_s ratio
all=$(nproc)
for n in $(printf '%s\n' 1 "$all" | awk '!seen[$0]++'); do
  rl=$(seconds "$driver" -t "$n" -r "$data/ref.fa" -i "$data/sample.bam" --temp_dir "$work/tmp" \
    --algo Realigner "$work/realigned.bam")
  grep -h "reads moved" "$work/err.log" || true
  rw=$(seconds "$driver" -t "$n" -r "$data/ref.fa" -i "$data/sample.bam" --temp_dir "$work/tmp" \
    --algo ReadWriter "$work/copy.bam")
  awk -v n="$n" -v a="$rl" -v b="$rw" 'BEGIN { printf "%-8s %12.2f %12.2f %10.2f\n", n, a, b, (b > 0 ? a / b : 0) }'
done
samtools quickcheck "$work/realigned.bam" || bench_die "samtools quickcheck failed"
if [ -s "$data/sample.truth.vcf" ]; then
  bcftools sort -Oz -o "$work/truth.vcf.gz" "$data/sample.truth.vcf" 2>/dev/null
  bcftools norm -f "$data/ref.fa" -Oz -o "$work/norm.vcf.gz" "$work/truth.vcf.gz" 2>/dev/null
  tabix -f -p vcf "$work/norm.vcf.gz"
  read -r before after fewer indels < <(/usr/bin/python3 "$repo/tests/data/realign/indel_support.py" \
    "$work/norm.vcf.gz" "$data/sample.bam" "$work/realigned.bam")
  echo "realigner: reads carrying the truth indels: $before before, $after after; $fewer of $indels indels with fewer"
fi
if [ -s "$data/sample.truth.vcf" ] && [ "${CALL:-1}" = 1 ]; then
  samtools index "$work/realigned.bam"
  for who in input realigned; do
    bam=$data/sample.bam
    [ "$who" = realigned ] && bam=$work/realigned.bam
    "$driver" -t "$all" -r "$data/ref.fa" -i "$bam" --algo Haplotyper "$work/$who.hap.vcf.gz" \
      --algo Genotyper --var_type both "$work/$who.geno.vcf.gz" >/dev/null 2>"$work/err.log" || { cat "$work/err.log" >&2; bench_die "calling failed"; }
    for caller in hap geno; do
      echo "realigner: $who, $( [ $caller = hap ] && echo Haplotyper || echo Genotyper )"
      "$repo/bench/genotyper.sh" score "$work/$who.$caller.vcf.gz" "$work/truth.vcf.gz" "$data/ref.fa"
    done
  done
fi
echo "realigner: goal for Realigner/ReadWriter: below 2."
