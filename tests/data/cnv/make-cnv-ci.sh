#!/usr/bin/env bash
# The CI-sized copy-number set: bench/make-cnv-data.sh on the example
# reference cut into three contigs, chr1, chr2 and chr10 in that order (so
# that byte order and reference order differ), 180 targets at least 100
# bases apart (to be counted without padding), the events of ci-events.tsv,
# and shallower reads (a pool of 60x and samples of 12x per haplotype).
# Seeded: a rerun gives the same files. Needs no network.
#
#   tests/data/cnv/make-cnv-ci.sh OUTDIR
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 1; }
out=$1
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
mkdir -p "$out"
if [ ! -s "$out/ci-ref.fa" ]; then
  contig=$(cut -f1 "$repo/examples/ref.fa.fai" | head -1)
  for part in chr1:1-30000 chr2:30001-60000 chr10:60001-100000; do
    samtools faidx "$repo/examples/ref.fa" "$contig:${part#*:}" | sed "1s/.*/>${part%%:*}/"
  done >"$out/ci-ref.fa.tmp"
  mv "$out/ci-ref.fa.tmp" "$out/ci-ref.fa"
fi
CNV_REF="$out/ci-ref.fa" CNV_TARGETS=${CNV_TARGETS:-180} CNV_MIN_GAP=100 CNV_EVENTS="$here/ci-events.tsv" CNV_POOL=${CNV_POOL:-60} \
  CNV_DEPTH=${CNV_DEPTH:-12} THREADS=${THREADS:-2} exec "$repo/bench/make-cnv-data.sh" "$out"
