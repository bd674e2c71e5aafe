#!/usr/bin/env bash
# CNV read counting on the bench BAM: `--create_coverage` at 1 and N threads
# beside `samtools bedcov -c` over the same (padded, merged) targets, split
# into N parts run as N jobs. Prints wall time, peak memory and our time over
# samtools' (goal: below 1.0). Then the panel of normals (--create_pon) of
# N_NORMALS subsampled copies of the BAM, with its time and peak memory.
# The targets: about 1,000 capture-sized intervals spread over the reference.
#
# Usage: bench/cnv.sh [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build] [THREADS=8] [N_NORMALS=10]
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=cnv

data=${1:-/tmp/benchdata}
build=$(bench_in_repo "${2:-build}")
threads=${3:-8}
normals=${4:-10}
driver=$build/src/driver/driver
bench_data "$data"
bench_need samtools
[ -x "$driver" ] || bench_die "$driver is not built (ninja -C $build driver)"
[ -x /usr/bin/time ] || bench_die "/usr/bin/time is missing (apt-get install time)"
bench_workdir cnv
work=$BENCH_WORK
in=$data/sample.bam
ref=$data/ref.fa

# measure COMMAND...: "seconds peak-KB" of one run.
measure() {
  local log=$work/time.log
  /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$work/err.log" || { cat "$work/err.log" >&2; bench_die "failed: $*"; }
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%.2f %d\n", s, rss }' "$log"
}

# About 1,000 targets of 150-400 bases, seeded.
awk -v OFS='\t' 'NR == 1 { len = $2 } END {
  srand(74); step = int(len / 1000); if (step < 1000) step = 1000
  for (s = 1000; s + 1000 < len; s += step) printf "%s\t%d\t%d\tT%d\n", c, s, s + 150 + int(rand() * 250), n++
}' c="$(cut -f1 "$ref.fai" | head -1)" "$ref.fai" > "$work/targets.bed"
echo "bench: $in, $(bench_size "$in"), $(wc -l < "$work/targets.bed") targets, load $(bench_load)"

"$driver" -t "$threads" -r "$ref" -i "$in" --algo CNV --target "$work/targets.bed" --create_coverage "$work/cov.tsv" \
  2>/dev/null
grep -v '^#' "$work/cov.tsv" | tail -n +2 | cut -f1-4 > "$work/padded.bed"
split -n "l/$threads" "$work/padded.bed" "$work/part."
bedcov() {
  local p
  for p in "$work"/part.*; do samtools bedcov -c -G 0x604 "$p" "$in" > "$p.out" & done
  wait
}
export -f bedcov
export work in
read -r p_s p_kb < <(measure bash -c bedcov)
cat "$work"/part.*.out | cut -f4,6 > "$work/peer.txt"
grep -v '^#' "$work/cov.tsv" | tail -n +2 | cut -f4,5 > "$work/ours.txt"
if cmp -s "$work/peer.txt" "$work/ours.txt"; then same=yes; else same=NO; fi
printf 'samtools bedcov -c (%d jobs): %.2f s, %.0f MB; counts equal: %s\n' "$threads" "$p_s" \
  "$(echo "$p_kb / 1024" | bc -l)" "$same"
printf '%-8s %10s %10s %12s\n' threads ours_s ours_MB ours/samtools
for t in 1 "$threads"; do
  read -r o_s o_kb < <(measure "$driver" -t "$t" -r "$ref" -i "$in" --algo CNV --target "$work/targets.bed" \
    --create_coverage "$work/cov$t.tsv")
  awk -v t="$t" -v o="$o_s" -v ok="$o_kb" -v p="$p_s" 'BEGIN {
    printf "%-8s %10.2f %10.0f %12.2f\n", t, o, ok / 1024, (p > 0 ? o / p : 0) }'
done

# Panel of normals from subsampled copies (own read group and sample each).
inputs=()
for i in $(seq 1 "$normals"); do
  samtools view -h -s "$((100 + i)).$((40 + i * 3))" "$in" |
    sed -e "/^@RG/{s/SM:[^\t]*/SM:normal$i/; s/ID:[^\t]*/ID:rgn$i/}" -e "/^@/!s/RG:Z:[^\t]*/RG:Z:rgn$i/" |
    samtools view -b -o "$work/n$i.bam" - && samtools index "$work/n$i.bam"
  inputs+=(-i "$work/n$i.bam")
done
read -r n_s n_kb < <(measure "$driver" -t "$threads" -r "$ref" "${inputs[@]}" --algo CNV --target "$work/targets.bed" \
  --create_pon "$work/pon.h5")
printf 'panel of %d normals (-t %d): %.2f s, %.0f MB\n' "$normals" "$threads" "$n_s" "$(echo "$n_kb / 1024" | bc -l)"
