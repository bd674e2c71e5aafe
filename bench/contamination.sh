#!/usr/bin/env bash
# ContaminationAssessment on the somatic bench set's normal mixes (0, 1, 2,
# 5% of a second person): the estimates beside the truth, and the run time
# on the 2% mix beside `samtools mpileup -l sites.bed -Q 20 -q 20` over the
# same sites (ratio below 1.0 means we are faster); peak memory at the
# default precision and at --precision 0.01.
#
#   bench/contamination.sh [threads=8] [runs=3]
#
# Environment: BUILD, DATA (default /tmp/somaticdata).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=contamination
threads="${1:-8}"
runs="${2:-3}"
data="${DATA:-/tmp/somaticdata}"
build="${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build")}"
ours="$build/src/driver/driver"
[ -x "$ours" ] || bench_die "driver not built (set BUILD)"
for t in bcftools samtools; do bench_need $t; done
bench_need /usr/bin/time "the time program is not installed"
[ -s "$data/normal.mix2.bam" ] || "$(dirname "$0")/make-somatic-data.sh" "$data" 1
bench_workdir contamination
out=$BENCH_WORK/c.txt
echo "== estimates (truth: contamination.truth.txt)"
for m in "" .mix1 .mix2 .mix5; do
  "$ours" -r "$data/ref.fa" -i "$data/normal$m.bam" -t "$threads" --algo ContaminationAssessment \
    --pop_vcf "$data/pop.vcf.gz" --genotype_vcf "$data/A.genotypes.vcf.gz" "$out" >/dev/null 2>&1 || true
  printf "%-18s truth %6s  ours %s\n" "normal$m.bam" "$(awk -v b="normal$m.bam" '$1 == b { print $2 }' "$data/contamination.truth.txt")" \
    "$(tail -n +2 "$out" | cut -f4-8 | tr '\t' ' ')"
done
bcftools query -i 'GT="1/1"' -f '%CHROM\t%POS0\t%POS\n' "$data/A.genotypes.vcf.gz" >"$BENCH_WORK/sites.bed"
cmd=("$ours" -r "$data/ref.fa" -i "$data/normal.mix2.bam" -t "$threads" --algo ContaminationAssessment
  --pop_vcf "$data/pop.vcf.gz" --genotype_vcf "$data/A.genotypes.vcf.gz")
bench_best "$runs" "${cmd[@]}" "$out"
o=$BEST_T
bench_best "$runs" sh -c "samtools mpileup -l '$BENCH_WORK/sites.bed' -Q 20 -q 20 -f '$data/ref.fa' '$data/normal.mix2.bam' >/dev/null 2>&1"
b=$BEST_T
printf "2%% mix: ours %ss, samtools mpileup %ss, ratio %.2f\n" "$o" "$b" "$(bench_div "$o" "$b")"
for p in 0.1 0.01; do
  /usr/bin/time -v -o "$BENCH_WORK/time.txt" "${cmd[@]}" --precision "$p" "$out" >/dev/null 2>&1 || true
  printf "peak memory at --precision %s: %s MB\n" "$p" "$(awk '/Maximum resident set size/ { printf "%.0f", $NF / 1024 }' "$BENCH_WORK/time.txt")"
done
