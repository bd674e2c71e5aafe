#!/usr/bin/env bash
# Data for the variant recalibration benchmark (bench/vqsr.sh), seeded, from
# Debian tools and the repository's own driver:
#   real/   the bench slice at 12x (make-bench-data.sh), called by the
#           Haplotyper at --call_conf 10 (INFO holds QD, MQ, FS, SOR and the
#           rank sums); the truth split by a seeded coin into train.vcf.gz
#           (training and truth resource) and heldout.vcf.gz; known.vcf.gz,
#           the whole truth (known resource)
#   synth/  2 million synthetic sites with 6 annotations and their resources
#           (tests/tools/make_vqsr_synthetic.py)
#
#   bench/make-vqsr-data.sh OUTDIR [MEGABASES=10] [SITES=2000000]
#
# Environment: BUILD (build directory holding src/driver/driver). Re-running
# reuses what exists.
set -euo pipefail
. "$(dirname "$0")/common.sh"
BENCH_NAME=make-vqsr-data
out=${1:?usage: make-vqsr-data.sh OUTDIR [MEGABASES] [SITES]}
mb=${2:-10}
sites=${3:-2000000}
build=${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build" "$BENCH_REPO/build-release")}
driver=$build/src/driver/driver
[ -x "$driver" ] || bench_die "no driver; set BUILD"
bench_need bcftools
bench_need tabix
mkdir -p "$out/real" "$out/synth"

real=$out/real
[ -s "$real/sample.bam" ] || bash "$BENCH_DATA_MAKER" "$real" "$mb" 12
if [ ! -s "$real/calls.vcf.gz" ]; then
  "$driver" -t "$(nproc)" -r "$real/ref.fa" -i "$real/sample.bam" --algo Haplotyper --call_conf 10 \
    "$real/calls.vcf.gz" 2>"$real/haplotyper.log"
fi
if [ ! -s "$real/train.vcf.gz" ]; then
  bcftools view "$real/sample.truth.vcf" -Oz -o "$real/known.vcf.gz"
  tabix -f -p vcf "$real/known.vcf.gz"
  # A seeded coin per truth record: half trains, half is held out.
  bcftools view -h "$real/known.vcf.gz" > "$real/h.vcf"
  bcftools view -H "$real/known.vcf.gz" | awk -v h="$real/h.vcf" -v a="$real/train.vcf" -v b="$real/heldout.vcf" '
    BEGIN { srand(20); while ((getline l < h) > 0) { print l > a; print l > b } }
    { if (rand() < 0.5) print > a; else print > b }'
  for f in train heldout; do
    bgzip -f "$real/$f.vcf"
    tabix -f -p vcf "$real/$f.vcf.gz"
  done
  rm -f "$real/h.vcf"
fi

if [ ! -s "$out/synth/calls.vcf.gz" ]; then
  /usr/bin/python3 "$BENCH_REPO/tests/tools/make_vqsr_synthetic.py" "$out/synth" --sites "$sites" --dims 6 \
    --seed 7 --missing 0.01 --spacing 3
fi
echo "make-vqsr-data: $out ready"
