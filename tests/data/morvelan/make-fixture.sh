#!/usr/bin/env bash
# The breakend fixture of the Morvelan tests: 12 kb of chromosome 20 with two
# planted 400-base insertions (one of random bases, one copied from 7.5 kb
# away), 2x150 pairs at 30x, made by bench/make-bnd-data.sh (seeded) and
# copied here.
#
#   tests/data/morvelan/make-fixture.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/../../../bench/make-bnd-data.sh" "$work" 12000 30 2 2 2000001
cp "$work"/{ref.fa,ref.fa.fai,sample.bam,sample.bam.bai,junctions.tsv} "$here/"
