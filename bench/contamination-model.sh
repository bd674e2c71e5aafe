#!/usr/bin/env bash
# ContaminationModel on the somatic bench set (bench/make-somatic-data.sh):
# the estimates for the tumors mixed with 0, 1, 2 and 5% of a second person,
# tumor/normal and tumor-only, beside the truth and ContaminationAssessment's
# estimate of the same tumor; then the run time of tumor and normal at N
# threads beside `bcftools mpileup -T sites -a AD` of both BAMs as N region
# jobs (goal: ratio below 1.0), with our peak memory and the share of the
# final step (fit and tables: timer "fit") in our run.
#
#   bench/contamination-model.sh [threads=8] [runs=3]
#
# Environment: BUILD, DATA (default /tmp/somaticdata).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=contamination-model
threads="${1:-8}"
runs="${2:-3}"
data="${DATA:-/tmp/somaticdata}"
build="${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build")}"
ours="$build/src/driver/driver"
[ -x "$ours" ] || bench_die "driver not built (set BUILD)"
for t in bcftools samtools; do bench_need $t; done
bench_need /usr/bin/time "the time program is not installed"
[ -s "$data/tumor.mix2.bam" ] || "$(dirname "$0")/make-somatic-data.sh" "$data" 1
bench_workdir contamination-model
w=$BENCH_WORK
cm=(--algo ContaminationModel -v "$data/pop.vcf.gz" --tumor_sample TUMOR)
echo "== estimates (truth: contamination.truth.txt, percent)"
printf "%-16s %7s %12s %12s %12s\n" tumor truth tumor/normal tumor-only Assessment
for m in "" .mix1 .mix2 .mix5; do
  "$ours" -t "$threads" -r "$data/ref.fa" -i "$data/tumor$m.bam" -i "$data/normal.bam" "${cm[@]}" \
    --normal_sample NORMAL "$w/tn.tsv" >/dev/null 2>&1
  "$ours" -t "$threads" -r "$data/ref.fa" -i "$data/tumor$m.bam" "${cm[@]}" "$w/to.tsv" >/dev/null 2>&1
  "$ours" -t "$threads" -r "$data/ref.fa" -i "$data/tumor$m.bam" --algo ContaminationAssessment \
    --pop_vcf "$data/pop.vcf.gz" --genotype_vcf "$data/A.genotypes.vcf.gz" "$w/ca.txt" >/dev/null 2>&1 || true
  printf "%-16s %7s %12.3f %12.3f %12s\n" "tumor$m.bam" \
    "$(awk -v b="tumor$m.bam" '$1 == b { print $2 }' "$data/contamination.truth.txt")" \
    "$(awk 'NR == 2 { print $2 * 100 }' "$w/tn.tsv")" "$(awk 'NR == 2 { print $2 * 100 }' "$w/to.tsv")" \
    "$(awk 'NR == 2 { print $4 }' "$w/ca.txt")"
done

echo "== time, tumor.mix2.bam and normal.bam, $threads threads"
bcftools query -i 'INFO/AF > 0.01 && INFO/AF < 0.2' -f '%CHROM\t%POS\n' "$data/pop.vcf.gz" >"$w/sites.txt"
cmd=("$ours" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.mix2.bam" -i "$data/normal.bam" "${cm[@]}"
  --normal_sample NORMAL)
bench_best "$runs" "${cmd[@]}" "$w/tn.tsv"
o=$BEST_T
# The peer: one bcftools job per region, N at a time, over both BAMs.
contig=$(head -1 "$data/ref.fa.fai" | cut -f1)
len=$(head -1 "$data/ref.fa.fai" | cut -f2)
peer() {
  local step=$(((len + threads - 1) / threads)) s
  for ((s = 1; s <= len; s += step)); do
    bcftools mpileup -f "$data/ref.fa" -r "$contig:$s-$((s + step - 1))" -T "$w/sites.txt" -a AD -Q 0 -q 50 \
      "$data/tumor.mix2.bam" "$data/normal.bam" -Ou 2>/dev/null | bcftools query -f '%POS\t[%AD\t]\n' >/dev/null &
  done
  wait
}
export -f peer 2>/dev/null || true
t0=$(bench_now)
for ((i = 0; i < runs; i++)); do peer; done
b=$(echo "$(bench_since "$t0") / $runs" | bc -l)
printf "ours %ss, bcftools mpileup (%s region jobs) %.3fs, ratio %.2f\n" "$o" "$threads" "$b" "$(bench_div "$o" "$b")"
/usr/bin/time -v -o "$w/time.txt" "${cmd[@]}" "$w/tn.tsv" >/dev/null 2>"$w/err.txt"
awk '/Maximum resident set size/ { printf "peak memory: %.0f MB\n", $NF / 1024 }' "$w/time.txt"
awk '$1 == "fit:" { f = $(NF - 1) } $1 == "overall:" { t = $(NF - 1) }
  END { if (t > 0) printf "final step (fit): %.3fs of %.3fs (%.0f%%)\n", f, t, 100 * f / t }' "$w/err.txt"
