#!/usr/bin/env bash
# Runs the driver on the bundled example: the ReadWriter algorithm copies the
# example's reads (a 100 kb slice of chromosome 20 with the simulated read
# pairs aligned to it) into a new sorted, indexed BAM, then checks the result
# with samtools and says where it is.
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

if [ ! -x "$driver" ]; then
  echo "demo: $driver is not built; run 'make build' first" >&2
  exit 1
fi
mkdir -p "$out"
rm -f "$out/out.bam" "$out/out.bam.bai" "$out/calls.vcf.gz" "$out/calls.vcf.gz.tbi"

# One pass over the example feeds two algorithms: ReadWriter and the
# Genotyper (its calls are checked further down).
echo "demo: $driver -t $threads -r examples/ref.fa -i examples/sample.bam --algo ReadWriter $out/out.bam --algo Genotyper --var_type both $out/calls.vcf.gz"
"$driver" -t "$threads" -r "$here/ref.fa" -i "$here/sample.bam" --algo ReadWriter "$out/out.bam" \
  --algo Genotyper --var_type both "$out/calls.vcf.gz" 2> "$out/driver.log" || {
  status=$?
  tail -n 20 "$out/driver.log" >&2
  echo "demo: the driver failed (exit status $status); its log is $out/driver.log" >&2
  exit 1
}

check=ok
samtools quickcheck "$out/out.bam" || check=FAILED
in_count=$(samtools view -c "$here/sample.bam")
out_count=$(samtools view -c "$out/out.bam")
same=identical
if ! cmp -s <(samtools view "$here/sample.bam") <(samtools view "$out/out.bam"); then same=DIFFERENT; fi
echo "demo: ReadWriter wrote $out_count of $in_count records; samtools quickcheck $check; records $same to the input"
echo "demo: output $out/out.bam (index $out/out.bam.bai), log $out/driver.log"
[ "$check" = ok ] && [ "$in_count" = "$out_count" ] && [ "$same" = identical ]

# Duplicate marking in its two passes: LocusCollector writes the score file
# of pairs whose mates lie far apart, Dedup reads it back and flags the
# duplicates (0x400) with its metrics.
rm -f "$out/score.txt.gz" "$out/score.txt.gz.tbi" "$out/dedup.bam" "$out/dedup.bam.bai" "$out/dedup.metrics"
for step in "LocusCollector $out/score.txt.gz" \
            "Dedup --score_info $out/score.txt.gz --metrics $out/dedup.metrics $out/dedup.bam"; do
  echo "demo: $driver -t $threads -r examples/ref.fa -i examples/sample.bam --algo $step"
  # shellcheck disable=SC2086
  "$driver" -t "$threads" -r "$here/ref.fa" -i "$here/sample.bam" --algo $step 2> "$out/dedup.log" || {
    status=$?
    tail -n 20 "$out/dedup.log" >&2
    echo "demo: the driver failed (exit status $status); its log is $out/dedup.log" >&2
    exit 1
  }
done
dups=$(samtools view -c -f 0x400 "$out/dedup.bam")
dcheck=ok
samtools quickcheck "$out/dedup.bam" || dcheck=FAILED
echo "demo: Dedup flagged $dups of $in_count records as duplicates; samtools quickcheck $dcheck"
echo "demo: output $out/dedup.bam, metrics $out/dedup.metrics, log $out/dedup.log"
[ "$dcheck" = ok ]

# Germline calling from pileups: the Genotyper's SNVs and short indels of
# the example, written in the ReadWriter's pass above; with the example's
# truth set beside the BAM (sample.truth.vcf), the calls are scored against
# it.
gcheck=ok
bcftools view "$out/calls.vcf.gz" -Ou -o /dev/null 2> "$out/bcftools.log" || gcheck=FAILED
[ -s "$out/bcftools.log" ] && gcheck=FAILED
snvs=$(bcftools view -H -v snps "$out/calls.vcf.gz" | wc -l)
indels=$(bcftools view -H -v indels "$out/calls.vcf.gz" | wc -l)
echo "demo: Genotyper called $snvs SNVs and $indels indels; bcftools view $gcheck"
gtruth=$here/sample.truth.vcf
[ -r "$gtruth" ] || gtruth=$root/tests/data/haplotyper/example.truth.vcf
if [ -r "$gtruth" ]; then
  "$root/bench/genotyper.sh" score "$out/calls.vcf.gz" "$gtruth" "$here/ref.fa" |
    awk 'NR > 1 && $2 == ">=0" { printf "demo: Genotyper %s precision %s recall %s F1 %s\n", $1, $6, $7, $8 }'
fi
echo "demo: output $out/calls.vcf.gz, log $out/driver.log"
[ "$gcheck" = ok ]

# Germline calling by local assembly: the Haplotyper on the same reads,
# scored like the Genotyper against the example's truth set (the one beside
# the BAM, else the copy the Haplotyper's tests keep).
rm -f "$out/hap.vcf.gz" "$out/hap.vcf.gz.tbi"
echo "demo: $driver -t $threads -r examples/ref.fa -i examples/sample.bam --algo Haplotyper $out/hap.vcf.gz"
"$driver" -t "$threads" -r "$here/ref.fa" -i "$here/sample.bam" --algo Haplotyper "$out/hap.vcf.gz" \
  2> "$out/haplotyper.log" || {
  status=$?
  tail -n 20 "$out/haplotyper.log" >&2
  echo "demo: the driver failed (exit status $status); its log is $out/haplotyper.log" >&2
  exit 1
}
hcheck=ok
bcftools view "$out/hap.vcf.gz" -Ou -o /dev/null 2> "$out/hap-bcftools.log" || hcheck=FAILED
[ -s "$out/hap-bcftools.log" ] && hcheck=FAILED
snvs=$(bcftools view -H -v snps "$out/hap.vcf.gz" | wc -l)
indels=$(bcftools view -H -v indels "$out/hap.vcf.gz" | wc -l)
echo "demo: Haplotyper called $snvs SNVs and $indels indels; bcftools view $hcheck"
htruth=$here/sample.truth.vcf
[ -r "$htruth" ] || htruth=$root/tests/data/haplotyper/example.truth.vcf
if [ -r "$htruth" ]; then
  "$root/bench/genotyper.sh" score "$out/hap.vcf.gz" "$htruth" "$here/ref.fa" |
    awk 'NR > 1 && $2 == ">=0" { printf "demo: Haplotyper %s precision %s recall %s F1 %s\n", $1, $6, $7, $8 }'
fi
echo "demo: output $out/hap.vcf.gz, log $out/haplotyper.log"
[ "$hcheck" = ok ]
