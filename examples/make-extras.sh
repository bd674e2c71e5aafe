#!/usr/bin/env bash
# Rebuilds the small files beside the bundled example that the README's
# usage commands use:
#   recal.table     a base-quality recalibration table for the read group
#                   rg1 of sample.bam (applied with -q)
#   regions.bed     two target regions of the example contig (--interval)
#   gvcf/sampleN.g.vcf.gz (with .tbi)
#                   gVCFs of three samples over the first 20 kb, for
#                   GVCFtyper: sample1 is sample.bam, sample2 and sample3 are
#                   60% subsamples of it under their own read groups
#
# Usage: examples/make-extras.sh [BUILD_DIR=build]   (needs driver built)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
driver=$build/src/driver/driver
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The table: five tables in the report layout. Reported qualities 0-60 are
# estimated one lower from 20 on; insertion and deletion qualities stay 45;
# no context or cycle rows, so those covariates change nothing.
python3 - "$here/recal.table" <<'PY'
import sys
N = 100000000
def errors(q): return "%.2f" % (N * 10 ** (-q / 10))
r0 = ["rg1\tM\t29\t30\t%d\t%s" % (N, errors(29))]
r0 += ["rg1\t%s\t45\t45\t%d\t%s" % (ev, N, errors(45)) for ev in "ID"]
r1 = []
for q in range(0, 61):
    emp = q - 1 if q >= 20 else q
    r1.append("rg1\t%d\tM\t%d\t%d\t%s" % (q, emp, N, errors(emp)))
r1 += ["rg1\t45\t%s\t45\t%d\t%s" % (ev, N, errors(45)) for ev in "ID"]
out = ["#:GATKReport.v1.1:5",
       "#:GATKTable:2:6:%s:%s:;", "#:GATKTable:Arguments:Settings of the run", "Argument\tValue",
       "covariate\tReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate",
       "solid_note\tnone", "indels_context_size\t3", "low_quality_tail\t2", "maximum_cycle_value\t500",
       "mismatches_context_size\t2", "",
       "#:GATKTable:3:0:%d:%d:%d:;", "#:GATKTable:Quantized:Quality quantization map",
       "QualityScore\tCount\tQuantizedScore", ""]
def table(n, name, cols, rows):
    out.extend(["#:GATKTable:%d:%d:x:;" % (n, len(rows)), "#:GATKTable:%s:" % name, cols] + rows + [""])
table(6, "RecalTable0", "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors", r0)
table(6, "RecalTable1", "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors", r1)
table(8, "RecalTable2", "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\t"
      "EmpiricalQuality\tObservations\tErrors", [])
open(sys.argv[1], "w").write("\n".join(out) + "\n")
PY

contig=$(cut -f1 "$here/ref.fa.fai")
printf '%s\t10000\t30000\ttarget1\n%s\t60000\t70000\ttarget2\n' "$contig" "$contig" > "$here/regions.bed"

mkdir -p "$here/gvcf"
rm -f "$here"/gvcf/*
cd "$root"
for i in 1 2 3; do
  bam=examples/sample.bam
  if [ "$i" != 1 ]; then
    bam=$tmp/sample$i.bam
    samtools view -h -s "$((i * 11)).6" examples/sample.bam |
      sed "s/\tID:rg1\tSM:sample1/\tID:rg$i\tSM:sample$i/; s/\tRG:Z:rg1/\tRG:Z:rg$i/" |
      samtools view -b -o "$bam" -
    samtools index "$bam"
  fi
  "$driver" -t 2 -r examples/ref.fa -i "$bam" --interval "$contig:1-20000" \
    --algo Haplotyper --emit_mode gvcf "examples/gvcf/sample$i.g.vcf.gz" 2> "$tmp/log" || {
    cat "$tmp/log" >&2
    exit 1
  }
done
echo "extras: recal.table, regions.bed, gvcf/ ($(ls examples/gvcf | tr '\n' ' '))"
