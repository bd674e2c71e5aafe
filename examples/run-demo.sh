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
rm -f "$out/out.bam" "$out/out.bam.bai"

echo "demo: $driver -t $threads -r examples/ref.fa -i examples/sample.bam --algo ReadWriter $out/out.bam"
"$driver" -t "$threads" -r "$here/ref.fa" -i "$here/sample.bam" --algo ReadWriter "$out/out.bam" \
  2> "$out/driver.log" || {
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
