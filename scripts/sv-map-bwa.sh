#!/bin/sh
# The read mapper of the structural-variant remapping: bwa mem on the
# bwa-indexed reference given as the last argument, FASTQ on standard input,
# SAM on standard output in input order.
#
#   --sv_map_cmd scripts/sv-map-bwa.sh       (the reference is appended)
#
# SV_MAP_THREADS sets bwa's thread count (default 1); bwa mem keeps the input
# order at any count.
set -eu
for ref; do :; done
if [ "${ref:-}" = "" ]; then
    echo "sv-map-bwa.sh: missing reference argument" >&2
    exit 2
fi
exec bwa mem -v 1 -t "${SV_MAP_THREADS:-1}" "$ref" /dev/stdin
