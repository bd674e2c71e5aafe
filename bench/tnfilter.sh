#!/usr/bin/env bash
# TNfilter on a somatic call set of RECORDS records made by the fixture
# generator of its tests (tests/data/tnfilter/make-fixtures.py), at 1 and N
# threads, beside `bcftools filter --threads N -s LowQual -e 'INFO/TLOD<6'`,
# a fixed cut that reads and writes every record once. TNfilter reads the
# input four times (two learning passes, the probability pass, the output
# pass). Prints wall and CPU time and peak memory, the ratios to the peer
# at N threads (goal: below 1.0) and the shares of learning (timer "init"),
# of the clustering fit within it (timer "fit_clusters") and of output
# (timer "execute") in TNfilter's wall time.
#
# Usage: [REPS=3] bench/tnfilter.sh [WORK_DIR=/tmp/tnfilter-bench] [BUILD_DIR=build] [THREADS=8] [RECORDS=1000000]
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=tnfilter

work=${1:-/tmp/tnfilter-bench}
BENCH_WORK=$work
build=$(bench_in_repo "${2:-build}")
threads=${3:-8}
records=${4:-1000000}
driver=$build/src/driver/driver
bench_need bcftools
bench_need /usr/bin/python3
[ -x "$driver" ] || bench_die "$driver is not built (ninja -C $build driver)"
[ -x /usr/bin/time ] || bench_die "/usr/bin/time is missing (apt-get install time)"
data=$work/data-$records
if [ ! -s "$data/calls.vcf.gz.tbi" ]; then
  echo "making $records records in $data"
  /usr/bin/python3 "$BENCH_REPO/tests/data/tnfilter/make-fixtures.py" "$data" --bulk "$records" >/dev/null
fi

# timer NAME: the real seconds of a driver timer in the last run's log.
timer() {
  awk -v n="$1:" '$1 == n { print $(NF - 1) }' "$work/time.log"
}
# cpu: user + system seconds of the last measured run.
cpu() {
  awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f\n", s }' "$work/time.log"
}
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
peer() {
  read -r p_s p_kb < <(bench_measure bcftools filter --threads "$threads" -s LowQual -e 'INFO/TLOD<6' -Oz \
    -o "$work/peer.vcf.gz" "$data/calls.vcf.gz")
  echo "$p_s $(cpu)" >>"$work/peer.runs"
}
ours() { # THREADS
  read -r o_s o_kb < <(bench_measure "$driver" -t "$1" -r "$data/ref.fa" --algo TNfilter -v "$data/calls.vcf.gz" \
    --tumor_sample TUMOR --normal_sample NORMAL --contamination "$data/contamination.table" \
    --orientation_priors "$data/priors.table" "$work/out.vcf.gz")
  echo "$o_s $(cpu) $o_kb $(timer init) $(timer execute) $(timer '"fit_clusters"')" >>"$work/ours-$1.runs"
}

# Alternating pairs (peer, ours) at N threads, REPS times (default 3), then
# one pair with TNfilter at 1 thread; medians of wall and CPU (user +
# system) seconds. On a loaded machine the CPU ratio is the steadier one.
reps=${REPS:-3}
rm -f "$work"/*.runs
echo "bench: $(bench_size "$data/calls.vcf.gz") of calls, $records records, load $(bench_load)"
for _ in $(seq "$reps"); do
  peer
  ours "$threads"
done
peer
ours 1
echo "load after the runs: $(bench_load)"
pw=$(cut -d' ' -f1 "$work/peer.runs" | median)
pc=$(cut -d' ' -f2 "$work/peer.runs" | median)
printf 'bcftools filter (%s threads): wall %.2f s, cpu %.2f s (medians of %d)\n' "$threads" "$pw" "$pc" "$((reps + 1))"
printf '%-8s %8s %8s %8s %10s %9s %8s %8s %8s\n' threads wall_s cpu_s peak_MB wall/peer cpu/peer learn_% fit_% output_%
for t in "$threads" 1; do
  f=$work/ours-$t.runs
  w=$(cut -d' ' -f1 "$f" | median)
  c=$(cut -d' ' -f2 "$f" | median)
  # The run whose wall time is nearest the median gives the memory and the
  # timer shares.
  read -r _ _ kb l x fit < <(awk -v w="$w" '{ d = $1 - w; d = d < 0 ? -d : d; if (NR == 1 || d < best) { best = d; row = $0 } }
    END { print row }' "$f")
  awk -v t="$t" -v w="$w" -v c="$c" -v kb="$kb" -v pw="$pw" -v pc="$pc" -v l="$l" -v x="$x" -v fit="$fit" -v o="$w" 'BEGIN {
    printf "%-8s %8.2f %8.2f %8.0f %10.2f %9.2f %8.1f %8.1f %8.1f\n", t, w, c, kb / 1024, w / pw, c / pc,
      100 * l / o, 100 * fit / o, 100 * x / o }'
done
