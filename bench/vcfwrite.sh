#!/usr/bin/env bash
# Writing speed of the VCF writers: the test build of the driver copies the
# all-sites file of bench/vcfread.sh with TestVcfWriter to .vcf.gz and its
# .tbi (each engine writes its shard files, the merger appends them and
# moves their index entries), at 1, 2 and N threads, and again with
# --rebuild (every record rebuilt as a VariantContext). Beside it,
# `bcftools view --threads N -l 6 -Oz` on the same file, alone and followed
# by `tabix -p vcf`. Prints the best of a few runs, our time divided by
# theirs (below 1.0 means we are faster; "+idx" compares with bcftools and
# tabix together) and the peak memory of each program.
#
#   bench/vcfwrite.sh [threads] [runs]
#
# Needs DATA/allsites.vcf.gz (made by bench/vcfread.sh) and the bench data
# set's reference. Environment: BUILD (build directory holding
# tests/tools/driver-test/driver-test), DATA (default /tmp/benchdata).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=vcfwrite

threads="${1:-8}"
runs="${2:-3}"
data="${DATA:-/tmp/benchdata}"
build="${BUILD:-$(bench_first_build tests/tools/driver-test/driver-test "$BENCH_REPO/build-vcfw" "$BENCH_REPO/build")}"
ours="$build/tests/tools/driver-test/driver-test"
[ -x "$ours" ] || bench_die "driver-test not built (set BUILD)"
bench_need bcftools
bench_need tabix
bench_need /usr/bin/time "the time program is not installed"
allsites=$data/allsites.vcf.gz
[ -s "$allsites.tbi" ] || bench_die "$allsites missing: run bench/vcfread.sh first"
bench_data "$data"
bench_workdir vcfwrite
outfile=$BENCH_WORK/out.vcf.gz
peerfile=$BENCH_WORK/peer.vcf.gz

clean() { rm -f "$outfile" "$outfile.tbi" "$peerfile" "$peerfile.tbi"; }
BENCH_BEFORE_RUN=clean

peak() {
  awk '/Maximum resident set size/ { printf "%.0f", $NF / 1024 }' "$1"
}
mem() {
  clean
  /usr/bin/time -v -o "$BENCH_WORK/time.txt" "$@" >/dev/null 2>&1
  peak "$BENCH_WORK/time.txt"
}

records=$(bcftools index -n "$allsites")
echo "records: $records, threads: $threads, runs: $runs, load: $(bench_load)"
printf "%-10s %-4s %9s %12s %8s %14s %8s %9s %12s\n" mode t "ours(s)" "bcftools(s)" ratio "+tabix(s)" "+idx" \
  "ours(MB)" "bcftools(MB)"
for mode in copy rebuild; do
  extra=()
  [ "$mode" = rebuild ] && extra=(--rebuild)
  for n in 1 2 "$threads"; do
    ourcmd=("$ours" -r "$data/ref.fa" -t "$n" --algo TestVcfWriter -v "$allsites" "${extra[@]}" "$outfile")
    bench_best "$runs" "${ourcmd[@]}"; o=$BEST_T
    got=$(bcftools index -n "$outfile")
    [ "$got" = "$records" ] || bench_die "$mode: the output's index counts $got of $records records"
    bench_best "$runs" bcftools view --threads "$n" -l 6 -Oz -o "$peerfile" "$allsites"; b=$BEST_T
    bench_best "$runs" sh -c "bcftools view --threads $n -l 6 -Oz -o '$peerfile' '$allsites' && tabix -p vcf '$peerfile'"
    bi=$BEST_T
    printf "%-10s %-4s %9s %12s %8.2f %14s %8.2f %9s %12s\n" "$mode" "$n" "$o" "$b" "$(bench_div "$o" "$b")" "$bi" \
      "$(bench_div "$o" "$bi")" "$(mem "${ourcmd[@]}")" \
      "$(mem bcftools view --threads "$n" -l 6 -Oz -o "$peerfile" "$allsites")"
  done
done
