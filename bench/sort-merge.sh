#!/usr/bin/env bash
# Merging sorted runs on disk. BAM part: the bench BAM name-sorted, cut into
# 16 pieces, each coordinate-sorted by samtools; then times
#   ours:  mergechunks -t N out.bam run1.bam ... run16.bam   (merge_chunkfiles + .bai)
#   peer:  samtools merge -@N --write-index                  (the same runs)
#   ctx:   samtools sort -@N --write-index of the whole name-sorted BAM,
#          with -m chosen so that its peak memory is about ours
# at 1, 2 and all threads, and prints wall times, peak memory and the ratio
# ours/peer (below 1: we are faster). Last, our peak memory on half the runs
# and on all of them, to show that it follows the read-ahead blocks, not the
# size of the input.
#
# Usage: bench/sort-merge.sh [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build]
# DATA_DIR holds sample.bam; when it does not, it is built by
# /work/shared/data/make-bench-data.sh. Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=sort-merge

data=${1:-/tmp/benchdata}
build=$(bench_in_repo "${2:-build}")
tool=$build/tests/tools/mergechunks
pieces=16

bench_data "$data"
bench_need samtools
[ -x "$tool" ] || bench_die "$tool is not built (ninja -C $build tests/tools/mergechunks)"
[ -x /usr/bin/time ] || bench_die "/usr/bin/time is missing (apt-get install time)"

bench_workdir sort-merge
work=$BENCH_WORK

all=$(nproc)
records=$(samtools view -c "$data/sample.bam")
echo "bench: $data/sample.bam, $records records, $(bench_size "$data/sample.bam"), $pieces runs"

# The runs: name order scatters every run over the whole genome.
samtools sort -n -@ "$all" -o "$work/byname.bam" "$data/sample.bam" 2>/dev/null
samtools view -H "$work/byname.bam" >"$work/header.sam"
samtools view -@ "$all" "$work/byname.bam" |
  awk -v n="$pieces" -v dir="$work" '{ print > (dir "/piece" (NR % n) ".sam") }'
runs=()
for ((i = 0; i < pieces; i++)); do
  cat "$work/header.sam" "$work/piece$i.sam" | samtools sort -@ "$all" -o "$work/run$i.bam" - 2>/dev/null
  rm -f "$work/piece$i.sam"
  runs+=("$work/run$i.bam")
done

printf '%-8s %10s %10s %10s %12s %10s %10s %10s\n' threads ours_s merge_s sort_s ours/merge ours_MB merge_MB sort_MB
for n in $(printf '%s\n' 1 2 "$all" | awk '!seen[$0]++'); do
  read -r ours_s ours_kb < <(bench_measure "$tool" -t "$n" "$work/ours.bam" "${runs[@]}")
  read -r merge_s merge_kb < <(bench_measure samtools merge -f -@ "$n" --write-index \
    -o "$work/peer.bam##idx##$work/peer.bam.bai" "${runs[@]}")
  # samtools sort -m is per thread; aim its total at our peak.
  mem=$(( ours_kb / n / 1024 ))
  [ "$mem" -ge 16 ] || mem=16
  read -r sort_s sort_kb < <(bench_measure samtools sort -@ "$n" -m "${mem}M" --write-index \
    -T "$work/sorttmp" -o "$work/sort.bam##idx##$work/sort.bam.bai" "$work/byname.bam")
  for f in ours peer sort; do bench_count_is "$work/$f.bam" "$records" "$f wrote"; done
  awk -v n="$n" -v o="$ours_s" -v m="$merge_s" -v s="$sort_s" -v ok="$ours_kb" -v mk="$merge_kb" -v sk="$sort_kb" \
    'BEGIN { printf "%-8s %10.2f %10.2f %10.2f %12.2f %10.0f %10.0f %10.0f\n",
             n, o, m, s, (m > 0 ? o / m : 0), ok / 1024, mk / 1024, sk / 1024 }'
  rm -f "$work"/ours.bam* "$work"/peer.bam* "$work"/sort.bam*
done

# Peak memory against input size: half the runs, then all of them.
half=("${runs[@]:0:$((pieces / 2))}")
read -r _ half_kb < <(bench_measure "$tool" -t "$all" "$work/ours.bam" "${half[@]}")
rm -f "$work"/ours.bam*
read -r _ full_kb < <(bench_measure "$tool" -t "$all" "$work/ours.bam" "${runs[@]}")
echo "bench: peak memory at $all threads: $((half_kb / 1024)) MB for $((pieces / 2)) runs ($(du -ch "${half[@]}" | tail -1 | cut -f1)), $((full_kb / 1024)) MB for $pieces runs ($(du -ch "${runs[@]}" | tail -1 | cut -f1))"
echo "bench: samtools -@N adds N compression threads to its main thread; ours uses N threads in all."
