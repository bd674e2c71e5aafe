#!/usr/bin/env bash
# OrientationBias on the bench BAM at 1 and N threads, beside our
# SequenceArtifactMetricsAlgo (the closest stage: per-base context and
# orientation counts over the same reads) at the same thread counts and the
# `samtools mpileup -B -x -Q 20 -q 30` walk of bench/sequence-artifacts.sh.
# Prints wall time and peak memory of each, the ratio to our metrics stage
# (goal: at most 1.0 at equal threads) and the learning time (timer
# "learn"). With PLANT=1 it also plants G>T into 5% of the F1R2 reads over G
# positions (pysam) and prints the F1R2 T prior of the G-centred contexts,
# clean and planted.
#
# Usage: bench/orientation-bias.sh [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build] [THREADS=8]
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=orientation-bias

data=${1:-/tmp/benchdata}
build=$(bench_in_repo "${2:-build}")
threads=${3:-8}
driver=$build/src/driver/driver
bench_data "$data"
bench_need samtools
[ -x "$driver" ] || bench_die "$driver is not built (ninja -C $build driver)"
[ -x /usr/bin/time ] || bench_die "/usr/bin/time is missing (apt-get install time)"
bench_workdir orientation-bias
work=$BENCH_WORK
in=$data/sample.bam
ref=$data/ref.fa
sample=$(samtools view -H "$in" | awk -F'\t' '/^@RG/ { for (i = 2; i <= NF; i++) if ($i ~ /^SM:/) { print substr($i, 4); exit } }')
[ -n "$sample" ] || bench_die "no SM in the read groups of $in"

# measure COMMAND...: "seconds peak-KB" of one run; its standard error is
# kept in $work/err.log.
measure() {
  local log=$work/time.log
  /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$work/err.log" || { cat "$work/err.log" >&2; bench_die "failed: $*"; }
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%.2f %d\n", s, rss }' "$log"
}

echo "bench: $in, $(bench_size "$in"), sample $sample, load $(bench_load)"
read -r p_s p_kb < <(measure samtools mpileup -B -x -Q 20 -q 30 -f "$ref" -o /dev/null "$in")
printf 'samtools mpileup: %.2f s, %.0f MB\n' "$p_s" "$(echo "$p_kb / 1024" | bc -l)"
printf '%-8s %10s %10s %10s %10s %10s %10s\n' threads ours_s ours_MB metrics_s metrics_MB ours/metr learn_s
for t in 1 "$threads"; do
  read -r m_s m_kb < <(measure "$driver" -t "$t" -r "$ref" -i "$in" --algo SequenceArtifactMetricsAlgo "$work/art")
  read -r o_s o_kb < <(measure "$driver" -t "$t" -r "$ref" -i "$in" --algo OrientationBias --tumor_sample "$sample" \
    "$work/priors.tsv")
  learn=$(awk '$1 == "learn:" { print $(NF - 1) }' "$work/err.log")
  awk -v t="$t" -v o="$o_s" -v ok="$o_kb" -v m="$m_s" -v mk="$m_kb" -v l="${learn:-?}" 'BEGIN {
    printf "%-8s %10.2f %10.0f %10.2f %10.0f %10.2f %10s\n", t, o, ok / 1024, m, mk / 1024, o / m, l }'
done

if [ "${PLANT:-0}" = 1 ]; then
  /usr/bin/python3 - "$ref" "$in" "$work/planted.bam" <<'PY'
import random
import sys

import pysam

ref, src, dst = sys.argv[1:4]
fa = pysam.FastaFile(ref)
rng = random.Random(5)
i = pysam.AlignmentFile(src)
o = pysam.AlignmentFile(dst, 'wb', template=i)
seqs = {}
for r in i:
    f1r2 = (r.is_paired and r.is_read1) != r.is_reverse
    if f1r2 and not r.is_unmapped and r.query_sequence and rng.random() < 0.05:
        c = r.reference_name
        if c not in seqs:
            seqs[c] = fa.fetch(c).upper()
        s = list(r.query_sequence)
        q = r.query_qualities
        for qp, rp in r.get_aligned_pairs(matches_only=True):
            if seqs[c][rp] == 'G' and s[qp] == 'G':
                s[qp] = 'T'
        r.query_sequence = ''.join(s)
        r.query_qualities = q
    o.write(r)
o.close()
pysam.index(dst)
PY
  "$driver" -t "$threads" -r "$ref" -i "$work/planted.bam" --algo OrientationBias --tumor_sample "$sample" \
    "$work/planted.tsv" >/dev/null 2>&1
  echo "F1R2 T prior of the G-centred contexts: clean, planted, ratio"
  join <(awk -F'\t' 'NR > 2 && substr($1, 2, 1) == "G" { print $1, $6 }' "$work/priors.tsv" | sort) \
    <(awk -F'\t' 'NR > 2 && substr($1, 2, 1) == "G" { print $1, $6 }' "$work/planted.tsv" | sort) |
    awk '{ printf "%s %g %g %.1f\n", $1, $2, $3, ($2 > 0 ? $3 / $2 : 0) }'
fi
