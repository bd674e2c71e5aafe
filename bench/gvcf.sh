#!/usr/bin/env bash
# gVCF output speed of the variant-calling base: the test build of the driver
# runs TestVariantCaller --emit_mode gvcf --annotation none on the bench BAM
# (allele-count calls plus reference blocks cut by GQ band, joined across
# shards, indexed), at 1 thread and at N threads, beside
# `bcftools mpileup -f ref.fa -a AD,DP | bcftools call -m --gvcf 0 -Oz`
# followed by `tabix -p vcf`. Prints the best of a few runs, our time
# divided by theirs (below 1.0 means we are faster) and the peak memory of
# each program.
#
#   bench/gvcf.sh [threads] [runs]
#
# Environment: BUILD (build directory holding
# tests/tools/driver-test/driver-test), DATA (default /tmp/benchdata).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=gvcf

threads="${1:-8}"
runs="${2:-3}"
data="${DATA:-/tmp/benchdata}"
build="${BUILD:-$(bench_first_build tests/tools/driver-test/driver-test "$BENCH_REPO/build-vcbase" "$BENCH_REPO/build")}"
ours="$build/tests/tools/driver-test/driver-test"
[ -x "$ours" ] || bench_die "driver-test not built (set BUILD)"
bench_need bcftools
bench_need tabix
bench_need /usr/bin/time "the time program is not installed"
bench_data "$data"
bench_workdir gvcf
outfile=$BENCH_WORK/out.g.vcf.gz
peerfile=$BENCH_WORK/peer.g.vcf.gz

clean() { rm -f "$outfile" "$outfile.tbi" "$peerfile" "$peerfile.tbi"; }
BENCH_BEFORE_RUN=clean

mem() {
  clean
  /usr/bin/time -v -o "$BENCH_WORK/time.txt" "$@" >/dev/null 2>&1
  awk '/Maximum resident set size/ { printf "%.0f", $NF / 1024 }' "$BENCH_WORK/time.txt"
}

echo "bam: $data/sample.bam ($(bench_size "$data/sample.bam")), runs: $runs, load: $(bench_load)"
printf "%-4s %9s %12s %8s %12s %9s %12s\n" t "ours(s)" "records" ratio "bcftools(s)" "ours(MB)" "bcftools(MB)"
for n in 1 "$threads"; do
  ourcmd=("$ours" -r "$data/ref.fa" -i "$data/sample.bam" -t "$n" --algo TestVariantCaller --emit_mode gvcf
    --annotation none "$outfile")
  bench_best "$runs" "${ourcmd[@]}"; o=$BEST_T
  records=$(bcftools index -n "$outfile")
  peer="bcftools mpileup --threads $n -f '$data/ref.fa' -a AD,DP '$data/sample.bam' | bcftools call --threads $n -m --gvcf 0 -Oz -o '$peerfile' && tabix -p vcf '$peerfile'"
  bench_best "$runs" sh -c "$peer"; b=$BEST_T
  printf "%-4s %9s %12s %8.2f %12s %9s %12s\n" "$n" "$o" "$records" "$(bench_div "$o" "$b")" "$b" \
    "$(mem "${ourcmd[@]}")" "$(mem sh -c "$peer")"
done
