#!/usr/bin/env bash
# Accuracy checks of UMI consensus mode on the bench UMI data, simplex and
# duplex: LocusCollector --consensus trains the models, Dedup writes the
# consensus records, and bench/umi_consensus_check.py scores them against the
# simulation's truth (molecules kept as one family each, mismatch rate
# against the raw reads, planted variants' molecule counts), then the
# consensus mates are compared with samtools fixmate on a name-sorted copy and
# the duplex mismatch rate with the simplex one.
#
# Usage: umi-consensus-checks.sh SIMPLEX_DIR DUPLEX_DIR [BUILD=build] [THREADS=8]
#   (directories from make-umi-data.sh, the second with DUPLEX=1)
set -euo pipefail
simplex=${1:?usage: umi-consensus-checks.sh SIMPLEX_DIR DUPLEX_DIR [BUILD] [THREADS]}
duplex=${2:?usage: umi-consensus-checks.sh SIMPLEX_DIR DUPLEX_DIR [BUILD] [THREADS]}
build=${3:-build}
threads=${4:-8}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
drv=$repo/$build/src/driver/driver
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
declare -A rate
for kind in simplex duplex; do
  data=${!kind}
  echo "== $kind ($data)"
  "$drv" -t "$threads" -i "$data/umi.bam" --algo LocusCollector --consensus --umi_tag RX \
    "$work/$kind.score.gz" > "$work/lc.log" 2>&1 || { tail "$work/lc.log"; exit 1; }
  if grep -q "consensus mode is off" "$work/lc.log"; then
    echo "too little data for the models: make the set larger"; exit 1
  fi
  "$drv" -t "$threads" -r "$data/ref.fa" -i "$data/umi.bam" --algo Dedup \
    --score_info "$work/$kind.score.gz" "$work/$kind.bam" > "$work/dd.log" 2>&1 || { tail "$work/dd.log"; exit 1; }
  /usr/bin/python3 "$here/umi_consensus_check.py" "$data" "$work/$kind.bam" | tee "$work/$kind.txt" | grep -v '^site '
  rate[$kind]=$(awk '/^consensus_mismatch_rate/ { print $2 }' "$work/$kind.txt")
  # The consensus records alone, name-sorted, beside samtools fixmate's view of their mates.
  samtools view -h -F 0x400 "$work/$kind.bam" | awk '/^@/ || $1 !~ /^m[0-9]/' |
    samtools sort -n -o "$work/ns.bam" - 2>/dev/null
  samtools fixmate "$work/ns.bam" "$work/fm.bam"
  /usr/bin/python3 "$here/umi_consensus_check.py" --mates "$work/ns.bam" "$work/fm.bam"
done
awk -v s="${rate[simplex]}" -v d="${rate[duplex]}" 'BEGIN {
  printf "duplex mismatch rate %.3e %s simplex %.3e\n", d, (d < s ? "below" : "NOT below"), s }'
