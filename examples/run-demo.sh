#!/usr/bin/env bash
# Runs the driver on the bundled example (a 100 kb slice of chromosome 20
# with simulated read pairs aligned to it) and checks each output with
# samtools and bcftools: a copy of the reads (ReadWriter) and the Genotyper's
# calls in one pass, duplicate marking in two passes, the Haplotyper's calls
# as VCF and as gVCF, joint genotyping of that gVCF with the bundled gVCFs of
# two more samples (GVCFtyper), and five metrics in one pass. Ends with
# "demo: all checks passed", or with the first failure and exit status 1.
#
# Usage: examples/run-demo.sh [BUILD_DIR=build]   (make demo calls it)
# The output goes to BUILD_DIR/demo (DEMO_OUT overrides it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
driver=$build/src/driver/driver
out=${DEMO_OUT:-$build/demo}
threads=$(nproc)

fail() {
  echo "demo: FAILED: $*" >&2
  exit 1
}

if [ ! -x "$driver" ]; then
  fail "$driver is not built; run 'make demo' (or 'make build') first"
fi
mkdir -p "$out"

# run LOG ARGS...: one driver run with its log in $out/LOG; a failure ends
# the demo with the log's tail.
run() {
  local log=$out/$1
  shift
  echo "demo: driver -t $threads $*"
  "$driver" -t "$threads" "$@" 2> "$log" || {
    local status=$?
    tail -n 20 "$log" >&2
    fail "the driver failed (exit status $status); its log is $log"
  }
}

# vcf_check NAME FILE: bcftools reads the whole file without a complaint.
vcf_check() {
  bcftools view "$2" -Ou -o /dev/null 2> "$out/$1-bcftools.log" || fail "bcftools cannot read $2"
  [ ! -s "$out/$1-bcftools.log" ] || fail "bcftools complains about $2 (see $out/$1-bcftools.log)"
}

# score NAME CALLS: precision, recall and F1 against the example's truth set.
score() {
  local truth=$here/sample.truth.vcf
  [ -r "$truth" ] || truth=$root/tests/data/haplotyper/example.truth.vcf
  [ -r "$truth" ] || return 0
  "$root/bench/genotyper.sh" score "$2" "$truth" "$here/ref.fa" |
    awk -v n="$1" 'NR > 1 && $2 == ">=0" { printf "demo: %s %s precision %s recall %s F1 %s\n", n, $1, $6, $7, $8 }' ||
    fail "scoring $2 against $truth failed"
}

ref=(-r "$here/ref.fa")
in=(-i "$here/sample.bam")

# One pass over the example feeds two algorithms: ReadWriter and the
# Genotyper (its calls are checked further down).
rm -f "$out/out.bam" "$out/out.bam.bai" "$out/calls.vcf.gz" "$out/calls.vcf.gz.tbi"
run driver.log "${ref[@]}" "${in[@]}" --algo ReadWriter "$out/out.bam" \
  --algo Genotyper --var_type both "$out/calls.vcf.gz"
samtools quickcheck "$out/out.bam" || fail "samtools quickcheck refuses $out/out.bam"
in_count=$(samtools view -c "$here/sample.bam")
out_count=$(samtools view -c "$out/out.bam")
cmp -s <(samtools view "$here/sample.bam") <(samtools view "$out/out.bam") ||
  fail "the records of $out/out.bam differ from the input's"
echo "demo: ReadWriter wrote $out_count of $in_count records; samtools quickcheck ok; records identical to the input"
echo "demo: output $out/out.bam (index $out/out.bam.bai), log $out/driver.log"

# Duplicate marking in its two passes: LocusCollector writes the score file
# of pairs whose mates lie far apart, Dedup reads it back and flags the
# duplicates (0x400) with its metrics.
rm -f "$out/score.txt.gz" "$out/score.txt.gz.tbi" "$out/dedup.bam" "$out/dedup.bam.bai" "$out/dedup.metrics"
run dedup.log "${ref[@]}" "${in[@]}" --algo LocusCollector "$out/score.txt.gz"
run dedup.log "${ref[@]}" "${in[@]}" --algo Dedup --score_info "$out/score.txt.gz" \
  --metrics "$out/dedup.metrics" "$out/dedup.bam"
samtools quickcheck "$out/dedup.bam" || fail "samtools quickcheck refuses $out/dedup.bam"
dups=$(samtools view -c -f 0x400 "$out/dedup.bam")
echo "demo: Dedup flagged $dups of $in_count records as duplicates; samtools quickcheck ok"
echo "demo: output $out/dedup.bam, metrics $out/dedup.metrics, log $out/dedup.log"

# Germline calling from pileups: the Genotyper's SNVs and short indels,
# written in the first pass, scored against the example's truth set.
vcf_check calls "$out/calls.vcf.gz"
snvs=$(bcftools view -H -v snps "$out/calls.vcf.gz" | wc -l)
indels=$(bcftools view -H -v indels "$out/calls.vcf.gz" | wc -l)
echo "demo: Genotyper called $snvs SNVs and $indels indels; bcftools view ok"
score Genotyper "$out/calls.vcf.gz"
echo "demo: output $out/calls.vcf.gz, log $out/driver.log"

# Germline calling by local assembly: the Haplotyper on the same reads, as
# VCF (scored like the Genotyper) and as gVCF in the same pass.
rm -f "$out/hap.vcf.gz" "$out/hap.vcf.gz.tbi" "$out/sample1.g.vcf.gz" "$out/sample1.g.vcf.gz.tbi"
run haplotyper.log "${ref[@]}" "${in[@]}" --algo Haplotyper "$out/hap.vcf.gz" \
  --algo Haplotyper --emit_mode gvcf "$out/sample1.g.vcf.gz"
vcf_check hap "$out/hap.vcf.gz"
vcf_check gvcf "$out/sample1.g.vcf.gz"
snvs=$(bcftools view -H -v snps "$out/hap.vcf.gz" | wc -l)
indels=$(bcftools view -H -v indels "$out/hap.vcf.gz" | wc -l)
blocks=$(bcftools view -H "$out/sample1.g.vcf.gz" | awk '$5 == "<NON_REF>"' | wc -l)
echo "demo: Haplotyper called $snvs SNVs and $indels indels; the gVCF has $blocks reference blocks; bcftools view ok"
score Haplotyper "$out/hap.vcf.gz"
echo "demo: output $out/hap.vcf.gz and $out/sample1.g.vcf.gz, log $out/haplotyper.log"

# Joint genotyping: the gVCF just written beside the bundled gVCFs of two
# more samples (the first 20 kb of the slice, examples/gvcf/).
rm -f "$out/joint.vcf.gz" "$out/joint.vcf.gz.tbi"
run gvcftyper.log "${ref[@]}" --algo GVCFtyper "$out/joint.vcf.gz" "$out/sample1.g.vcf.gz" \
  "$here/gvcf/sample2.g.vcf.gz" "$here/gvcf/sample3.g.vcf.gz"
vcf_check joint "$out/joint.vcf.gz"
samples=$(bcftools query -l "$out/joint.vcf.gz" | tr '\n' ' ')
[ "$samples" = "sample1 sample2 sample3 " ] || fail "$out/joint.vcf.gz has the samples '$samples', not sample1 to sample3"
sites=$(bcftools view -H "$out/joint.vcf.gz" | wc -l)
echo "demo: GVCFtyper genotyped $sites sites in samples ${samples% }; bcftools view ok"
echo "demo: output $out/joint.vcf.gz, log $out/gvcftyper.log"

# Five metrics in one pass over the reads.
metrics=(aln_metrics.txt is_metrics.txt mq_metrics.txt qd_metrics.txt gc_metrics.txt gc_summary.txt)
for m in "${metrics[@]}"; do rm -f "$out/$m"; done
run metrics.log "${ref[@]}" "${in[@]}" --algo AlignmentStat "$out/aln_metrics.txt" \
  --algo InsertSizeMetricAlgo "$out/is_metrics.txt" --algo MeanQualityByCycle "$out/mq_metrics.txt" \
  --algo QualDistribution "$out/qd_metrics.txt" --algo GCBias --summary "$out/gc_summary.txt" "$out/gc_metrics.txt"
for m in "${metrics[@]}"; do
  grep -q -v '^#' "$out/$m" || fail "$out/$m holds no table"
done
total=$(awk -F'\t' '$1 == "PAIR" { print $2 }' "$out/aln_metrics.txt")
[ "$total" = "$in_count" ] ||
  fail "AlignmentStat counts $total reads in $out/aln_metrics.txt, samtools $in_count"
echo "demo: metrics: AlignmentStat counts $total reads, as samtools does; 6 tables written"
echo "demo: output $(IFS=,; echo "$out/{${metrics[*]}}"), log $out/metrics.log"

echo "demo: all checks passed"
