#!/usr/bin/env bash
# The read path end to end: decoding every record of a BAM, sharding,
# re-encoding and merging into one sorted, indexed BAM. Times
#   ours:  driver -t N --algo ReadWriter
#   peer:  samtools view -b -@N --write-index   (decode and re-encode the same records;
#          its level goes through -O bam,level=L: its -l option selects a library)
#   peer:  samtools sort -@N --write-index      (the same, plus sorting)
# at 1, 2 and all threads, at the same compression level, and prints wall
# times, the ratios ours/peer (below 1: we are faster) and peak memory.
#
# Usage: bench/readwriter.sh [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build]
# DATA_DIR holds ref.fa (+.fai) and sample.bam (+.bai); when it does not, it
# is built by /work/shared/data/make-bench-data.sh. Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=bench

data=${1:-/tmp/benchdata}
build=$(bench_in_repo "${2:-build}")
driver=$build/src/driver/driver
level=${LEVEL:-6}

bench_data "$data"
[ -x "$driver" ] || bench_die "$driver is not built (make build BUILD_DIR=...)"
[ -x /usr/bin/time ] || bench_die "/usr/bin/time is missing (apt-get install time)"

bench_workdir readwriter
work=$BENCH_WORK
mkdir -p "$work/tmp"

records=$(samtools view -c "$data/sample.bam")
echo "bench: $data/sample.bam, $records records, $(bench_size "$data/sample.bam"), compression level $level"
printf '%-8s %10s %10s %10s %12s %12s %10s %10s %10s\n' threads ours_s view_s sort_s ours/view ours/sort ours_MB view_MB sort_MB

all=$(nproc)
for n in $(printf '%s\n' 1 2 "$all" | awk '!seen[$0]++'); do
  read -r ours_s ours_kb < <(bench_measure "$driver" -t "$n" -r "$data/ref.fa" -i "$data/sample.bam" \
    --temp_dir "$work/tmp" --algo ReadWriter --bam_compression "$level" "$work/ours.bam")
  read -r view_s view_kb < <(bench_measure samtools view -O "bam,level=$level" -@ "$n" --write-index \
    -o "$work/view.bam##idx##$work/view.bam.bai" "$data/sample.bam")
  read -r sort_s sort_kb < <(bench_measure samtools sort -l "$level" -@ "$n" --write-index \
    -o "$work/sort.bam##idx##$work/sort.bam.bai" "$data/sample.bam")
  for f in ours view sort; do bench_count_is "$work/$f.bam" "$records" "$f wrote"; done
  awk -v n="$n" -v o="$ours_s" -v v="$view_s" -v s="$sort_s" -v ok="$ours_kb" -v vk="$view_kb" -v sk="$sort_kb" \
    'BEGIN { printf "%-8s %10.2f %10.2f %10.2f %12.2f %12.2f %10.0f %10.0f %10.0f\n",
             n, o, v, s, (v > 0 ? o / v : 0), (s > 0 ? o / s : 0), ok / 1024, vk / 1024, sk / 1024 }'
  rm -f "$work"/*.bam "$work"/*.bai
done
echo "bench: samtools -@N adds N compression threads to its main thread; ours uses N threads in all."
