#!/usr/bin/env bash
# The set-up cost of many -i inputs, which the driver reads at both ends to
# tell a copy from another file, by the inputs' layout: the bench BAM
# (make-bench-data.sh, 10 Mb at 30x by default) cut by position into 8 and
# into 32 BAMs and into 8 CRAMs, each beside as many inputs of the same
# format that span the contig (1/8 or 1/32 subsamples, about the same
# bytes). Each run is a ReadWriter at 2 threads over one 10 kb --interval,
# so that the wall time is mostly the set-up. Printed: the median wall of
# each layout, the ratio of cut to spanning inputs (goal <= 1.10), and with
# PEER_DRIVER (another driver, such as the previous release's) the same
# runs of the peer and our ratio to its walls. The runs of each pair
# alternate A B B A for ROUNDS rounds (default 5); run it on a quiet
# machine: the load averages are printed before and after.
#
#   bench/copy-check.sh DATA [rounds=5]
#
# DATA holds ref.fa and sample.bam (made when missing); the inputs are made
# once in DATA/copy-check. Environment: BUILD (build directory holding
# src/driver/driver), PEER_DRIVER.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=copy-check
data=${1:?usage: copy-check.sh DATA [rounds]}
rounds=${2:-5}
build=${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build-release" "$BENCH_REPO/build")}
driver=$build/src/driver/driver
[ -x "$driver" ] || bench_die "no driver; set BUILD"
peer=${PEER_DRIVER:-}
[ -z "$peer" ] || [ -x "$peer" ] || bench_die "no $peer"
bench_need samtools
bench_data "$data"
bench_workdir copy-check
w=$BENCH_WORK
ref=$data/ref.fa
contig=$(head -1 "$ref.fai" | cut -f1)
length=$(head -1 "$ref.fai" | cut -f2)
region="$contig:$((length / 2))-$((length / 2 + 10000))"
inputs=$data/copy-check

# make LAYOUT N FORMAT: N inputs DATA/copy-check/LAYOUT.K.FORMAT (K from 1),
# indexed: "cut", the contig in N pieces by position, or "span", N
# subsamples of 1/N of the reads.
make() {
  local layout=$1 n=$2 format=$3 k from to out opt
  opt=-b
  [ "$format" = cram ] && opt="-C -T $ref"
  for ((k = 1; k <= n; k++)); do
    out=$inputs/$layout$n.$k.$format
    [ -s "$out" ] && continue
    if [ "$layout" = cut ]; then
      from=$(((k - 1) * length / n + 1))
      to=$((k * length / n))
      # shellcheck disable=SC2086
      samtools view $opt -o "$out.tmp" "$data/sample.bam" "$contig:$from-$to"
    else
      # shellcheck disable=SC2086
      samtools view $opt --subsample "$(bench_div 1 "$n" 6)" --subsample-seed "$k" -o "$out.tmp" \
        "$data/sample.bam"
    fi
    mv "$out.tmp" "$out"
    samtools index "$out"
  done
}

# run NAME LAYOUT N FORMAT [DRIVER]: one run over those inputs; appends its
# wall seconds to $w/NAME.times.
run() {
  local name=$1 layout=$2 n=$3 format=$4 d=${5:-$driver} k t0 args=()
  for ((k = 1; k <= n; k++)); do args+=(-i "$inputs/$layout$n.$k.$format"); done
  rm -f "$w/out.bam" "$w/out.bam.bai"
  t0=$(bench_now)
  "$d" -t 2 -r "$ref" "${args[@]}" --interval "$region" --algo ReadWriter "$w/out.bam" 2>"$w/$name.log" ||
    bench_die "$name failed: $(grep -v '^ *$' "$w/$name.log" | tail -1)"
  printf "%.3f\n" "$(bench_since "$t0")" >>"$w/$name.times"
}

# median: the middle of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wall_of() { median <"$w/$1.times"; }

# pair N FORMAT [DRIVER] [TAG]: cut and spanning inputs alternated; prints
# their medians and ratio.
pair() {
  local n=$1 format=$2 d=${3:-$driver} tag=${4:-ours} cut span
  for _ in $(seq "$rounds"); do
    run "$tag-cut$n$format" cut "$n" "$format" "$d"
    run "$tag-span$n$format" span "$n" "$format" "$d"
    run "$tag-span$n$format" span "$n" "$format" "$d"
    run "$tag-cut$n$format" cut "$n" "$format" "$d"
  done
  cut=$(wall_of "$tag-cut$n$format")
  span=$(wall_of "$tag-span$n$format")
  printf "%-5s %2d %-4s cut %6.3fs  span %6.3fs  cut/span %s%s\n" "$tag" "$n" "$format" "$cut" "$span" \
    "$(bench_div "$cut" "$span" 2)" "$([ "$tag" = ours ] && echo " (goal <= 1.10)")"
}

mkdir -p "$inputs"
for spec in "8 bam" "32 bam" "8 cram"; do
  # shellcheck disable=SC2086
  set -- $spec
  make cut "$1" "$2"
  make span "$1" "$2"
done
echo "== $contig, $length bases, $(samtools view -c "$data/sample.bam") records; --interval $region;" \
  "$rounds rounds; load $(bench_load)"
for spec in "8 bam" "32 bam" "8 cram"; do
  # shellcheck disable=SC2086
  pair $spec
  # shellcheck disable=SC2086
  [ -z "$peer" ] || pair $spec "$peer" peer
done
if [ -n "$peer" ]; then
  for spec in "8 bam" "32 bam" "8 cram"; do
    # shellcheck disable=SC2086
    set -- $spec
    printf "ours / peer, %2d %-4s: cut %s  span %s\n" "$1" "$2" \
      "$(bench_div "$(wall_of "ours-cut$1$2")" "$(wall_of "peer-cut$1$2")" 2)" \
      "$(bench_div "$(wall_of "ours-span$1$2")" "$(wall_of "peer-span$1$2")" 2)"
  done
fi
echo "load after: $(bench_load)"
