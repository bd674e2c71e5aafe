#!/usr/bin/env bash
# TNfilter on a somatic call set of RECORDS records made by the fixture
# generator of its tests (tests/data/tnfilter/make-fixtures.py), at 1 and N
# threads, beside `bcftools filter --threads N -s LowQual -e 'INFO/TLOD<6'`,
# a fixed cut that reads and writes every record once. TNfilter reads the
# input four times (two learning passes, the probability pass, the output
# pass). Prints wall time and peak memory, the ratio to the peer at N
# threads (goal: below 1.0) and the shares of learning (timer "init") and
# output (timer "execute") in TNfilter's time.
#
# Usage: bench/tnfilter.sh [WORK_DIR=/tmp/tnfilter-bench] [BUILD_DIR=build] [THREADS=8] [RECORDS=1000000]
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

echo "bench: $(bench_size "$data/calls.vcf.gz") of calls, $records records, load $(bench_load)"
read -r p_s p_kb < <(bench_measure bcftools filter --threads "$threads" -s LowQual -e 'INFO/TLOD<6' -Oz \
  -o "$work/peer.vcf.gz" "$data/calls.vcf.gz")
printf 'bcftools filter (%s threads): %.2f s, %.0f MB\n' "$threads" "$p_s" "$(echo "$p_kb / 1024" | bc -l)"
printf '%-8s %10s %10s %10s %10s %10s\n' threads ours_s ours_MB ours/peer learn_% output_%
for t in 1 "$threads"; do
  read -r o_s o_kb < <(bench_measure "$driver" -t "$t" -r "$data/ref.fa" --algo TNfilter -v "$data/calls.vcf.gz" \
    --tumor_sample TUMOR --normal_sample NORMAL --contamination "$data/contamination.table" \
    --orientation_priors "$data/priors.table" "$work/out.vcf.gz")
  awk -v t="$t" -v o="$o_s" -v ok="$o_kb" -v p="$p_s" -v l="$(timer init)" -v x="$(timer execute)" 'BEGIN {
    printf "%-8s %10.2f %10.0f %10.2f %10.1f %10.1f\n", t, o, ok / 1024, o / p, 100 * l / o, 100 * x / o }'
done
