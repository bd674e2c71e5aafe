#!/usr/bin/env bash
# The repeat fixture of the RepeatModel and MorvelanHP tests: 30 kb of
# chromosome 20 with 30 planted repeat length changes in samples A and B,
# made by bench/make-str-data.sh (seeded) and copied here: error-free 20x
# pairs of A (A.sr0.bam) and 20x long reads of A and B (A.lr.bam, B.lr.bam).
#
#   tests/data/repeat/make-fixture.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/../../../bench/make-str-data.sh" "$work" 30 30 20 20 sr0,lr
cp "$work"/{ref.fa,ref.fa.fai,repeats.bed} "$here/"
cp "$work"/{A,B}.truth.vcf.gz{,.tbi} "$work"/A.sr0.bam{,.bai} "$work"/{A,B}.lr.bam{,.bai} "$here/"
