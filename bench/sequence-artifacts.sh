#!/usr/bin/env bash
# Sequencing-artifact metrics on the bench BAM: one driver pass with
# SequenceArtifactMetricsAlgo (default options, context size 1) at 1 and N
# threads, beside `samtools mpileup -B -x -Q 20 -q 30 -f ref.fa`, which walks
# the same bases with the same quality limits (its output dropped). Prints
# wall time and peak memory of each side and their ratio.
#
# Usage: bench/sequence-artifacts.sh [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build] [THREADS=8]
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=sequence-artifacts

data=${1:-/tmp/benchdata}
build=$(bench_in_repo "${2:-build}")
threads=${3:-8}
driver=$build/src/driver/driver
bench_data "$data"
bench_need samtools
[ -x "$driver" ] || bench_die "$driver is not built (ninja -C $build driver)"
[ -x /usr/bin/time ] || bench_die "/usr/bin/time is missing (apt-get install time)"
bench_workdir sequence-artifacts
work=$BENCH_WORK
in=$data/sample.bam
ref=$data/ref.fa

echo "bench: $in, $(bench_size "$in"), load $(bench_load)"
read -r p_s p_kb < <(bench_measure samtools mpileup -B -x -Q 20 -q 30 -f "$ref" -o /dev/null "$in")
printf '%-8s %10s %10s %10s %10s %10s\n' threads ours_s ours_MB peer_s peer_MB ours/peer
for t in 1 "$threads"; do
  read -r o_s o_kb < <(bench_measure "$driver" -t "$t" -r "$ref" -i "$in" --algo SequenceArtifactMetricsAlgo "$work/art")
  awk -v t="$t" -v o="$o_s" -v ok="$o_kb" -v p="$p_s" -v pk="$p_kb" 'BEGIN {
    printf "%-8s %10.2f %10.0f %10.2f %10.0f %10.2f\n", t, o, ok / 1024, p, pk / 1024, o / p }'
done
