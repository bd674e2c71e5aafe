#!/usr/bin/env bash
# VariantPhaser speed and accuracy against `samtools phase` on the same BAM.
#   ours at 1 and at 8 threads (wall time, peak memory), samtools phase
#   (single-threaded), their ratio (goal: ours at 1 thread / samtools below
#   1.0; ours at 8 threads at least 4 times our 1-thread speed), the
#   Haplotyper's wall time on the same BAM as a scale, the shares of the
#   phaser's named timers, and the accuracy of both (bench/score-phasing.py;
#   samtools phase scored on its own switch rate over the sites it phases).
# Usage: bench/variant-phaser.sh PHASING_DIR [BAM=short.bam] [BUILD_DIR=build]
# PHASING_DIR is made by bench/make-phasing-data.sh. TRAVERSE (optional) is
# passed to both of our runs as --traverse_param (a small data set is one
# shard at the default, so give e.g. 100000/1000 to see the threads work).
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=variant-phaser
dir=${1:?usage: variant-phaser.sh PHASING_DIR [BAM] [BUILD_DIR]}
bam=$dir/${2:-short.bam}
build=$(bench_in_repo "${3:-build}")
driver=$build/src/driver/driver
data=$(dirname "$(readlink -f "$dir/short.bam")")
ref=$data/ref.fa
bench_need samtools
[ -x "$driver" ] || bench_die "$driver is not built"
tp=()
[ -n "${TRAVERSE:-}" ] && tp=(--traverse_param "$TRAVERSE")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

wall() { # wall seconds and peak KiB of a command
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  cat "$work/time"
}
read -r t1 m1 < <(wall "$driver" -t 1 "${tp[@]}" -r "$ref" -i "$bam" --algo VariantPhaser -v "$dir/input.vcf.gz" \
  "$work/p1.vcf.gz" --out_bed "$work/p1.bed")
cp "$work/err" "$work/timers1"
read -r t8 m8 < <(wall "$driver" -t 8 "${tp[@]}" -r "$ref" -i "$bam" --algo VariantPhaser -v "$dir/input.vcf.gz" \
  "$work/p8.vcf.gz" --out_bed "$work/p8.bed")
read -r ts ms < <(wall samtools phase -b "$work/sp" "$bam")
samtools phase "$bam" >"$work/sp.txt" 2>/dev/null
read -r th _ < <(wall "$driver" -t 8 -r "$ref" -i "$bam" --algo Haplotyper "$work/h.vcf.gz")

echo "ours -t 1: ${t1}s peak ${m1} KiB; ours -t 8: ${t8}s peak ${m8} KiB; samtools phase: ${ts}s peak ${ms} KiB"
awk -v a="$t1" -v b="$ts" -v c="$t8" 'BEGIN { printf "ratio ours(1)/samtools %.2f (goal < 1.0); speed-up 8/1 %.2f (goal >= 4)\n", a / b, a / c }'
echo "Haplotyper -t 8 on the same BAM: ${th}s"
echo "timer shares at 1 thread (of execLoci + execRegionByClustering):"
awk '$2 == "calls" || $3 == "calls" { print }' "$work/timers1" |
  grep -E '^(execLoci|execRegionByClustering|clustering|graph_split|callDipoldyByDP):' || true
echo "ours:"
/usr/bin/python3 "$(dirname "$0")/score-phasing.py" "$dir/truth.vcf.gz" "$work/p1.vcf.gz"
echo "samtools phase (its phased sites against the truth):"
/usr/bin/python3 - "$dir/truth.vcf.gz" "$work/sp.txt" <<'PY'
import sys, pysam
truth = {}
with pysam.VariantFile(sys.argv[1]) as f:
    for r in f:
        s = r.samples[0]
        if s["GT"][0] != s["GT"][1] and len(r.ref) == 1:
            truth[(r.chrom, r.pos)] = r.alleles[s["GT"][0]]
blocks, cur = [], None
for line in open(sys.argv[2]):
    f = line.split()
    if not f:
        continue
    if f[0] == "PS":
        cur = []
        blocks.append(cur)
    elif f[0] in ("M1", "M2") and cur is not None and (f[1], int(f[2])) in truth:
        cur.append(1 if f[3] == truth[(f[1], int(f[2]))] else 0)
sw = pairs = 0
n = 0
for b in blocks:
    n += len(b)
    pairs += max(0, len(b) - 1)
    sw += sum(1 for i in range(1, len(b)) if b[i] != b[i - 1])
print("phased %d of %d truth hets; switch rate %.5f" % (n, len(truth), sw / pairs if pairs else 0.0))
PY
