#!/usr/bin/env bash
# ApplyVarCal's speed on the 5 M-site synthetic set
# (tests/tools/make_vqsr_synthetic.py --dims 6 --seed 7 --missing 0.01
# --spacing 3 --sites 5000000), recalibrated with bench/vqsr.sh's VarCal
# options, at N threads (default 8):
#   1. over the whole genome, which checks every recal record against the
#      file's run tag, beside the same run over one --interval per contig,
#      which does not: the driver's "init" timer (goal < 1.2 s) and the wall
#      times, their medians and ratio (goal <= 1.10);
#   2. with PEER_BUILD (another build, such as the previous release's), our
#      whole-genome run beside the peer's: walls, init timers, the ratio.
# Each build applies the files of its own VarCal run (a release checks the
# run tags it writes). The runs of each pair alternate A B B A for ROUNDS
# rounds (default 3); the records of every pair are compared. Run it on a
# quiet machine: the load averages are printed before and after.
#
#   bench/vqsr-apply.sh DATA [threads=8] [rounds=3]
#
# DATA holds the set in synth5m/ (made there when missing, which takes some
# minutes). Environment: BUILD (build directory holding src/driver/driver),
# PEER_BUILD.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=vqsr-apply
data=${1:?usage: vqsr-apply.sh DATA [threads] [rounds]}
threads=${2:-8}
rounds=${3:-3}
build=${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build-release" "$BENCH_REPO/build")}
driver=$build/src/driver/driver
[ -x "$driver" ] || bench_die "no driver; set BUILD"
peer=""
if [ -n "${PEER_BUILD:-}" ]; then
  peer=$PEER_BUILD/src/driver/driver
  [ -x "$peer" ] || bench_die "no $peer"
fi
bench_need bgzip
bench_need tabix
bench_workdir vqsr-apply
w=$BENCH_WORK
s=$data/synth5m

if [ ! -s "$s/calls.vcf.gz" ]; then
  /usr/bin/python3 "$BENCH_REPO/tests/tools/make_vqsr_synthetic.py" "$s" --dims 6 --seed 7 --missing 0.01 \
    --spacing 3 --sites 5000000
fi
annotations=""
while read -r a; do annotations="$annotations --annotation $a"; done <"$s/annotations.txt"
intervals=""
while read -r contig _; do intervals="$intervals --interval $contig"; done <"$s/ref.fa.fai"

# varcal DRIVER: the prefix of the recal and tranches files (PREFIX.vcf.gz,
# PREFIX.tranches) that DRIVER's VarCal writes with bench/vqsr.sh's options;
# kept under DATA by the driver's checksum, and made when missing.
varcal() {
  local prefix
  prefix=$data/vqsr-apply-recal/$(md5sum <"$1" | cut -c1-16)
  if [ ! -s "$prefix.tranches" ]; then
    mkdir -p "$data/vqsr-apply-recal"
    # shellcheck disable=SC2086
    "$1" -t "$threads" -r "$s/ref.fa" --algo VarCal --vcf "$s/calls.vcf.gz" \
      --resource "$s/train.vcf.gz" --resource_param train,training=true,truth=true,prior=15 \
      --resource "$s/truth.vcf.gz" --resource_param truth,known=true,prior=2 $annotations \
      --max_gaussians 8 --min_iter 150 --max_iter 150 --tranches_file "$prefix.tranches" "$prefix.vcf.gz" \
      2>"$w/varcal.log" || bench_die "VarCal failed: $(grep -v '^ *$' "$w/varcal.log" | tail -1)"
  fi
  echo "$prefix"
}

# apply NAME DRIVER PREFIX [driver options...]: one ApplyVarCal run; appends
# "wall init" to $w/NAME.times and keeps the output's records in
# $w/NAME.records.
apply() {
  local name=$1 d=$2 prefix=$3 t0 wall
  shift 3
  rm -f "$w/$name.vcf.gz" "$w/$name.vcf.gz.tbi"
  t0=$(bench_now)
  "$d" -t "$threads" "$@" -r "$s/ref.fa" --algo ApplyVarCal --vcf "$s/calls.vcf.gz" --recal "$prefix.vcf.gz" \
    --tranches_file "$prefix.tranches" --sensitivity 99 "$w/$name.vcf.gz" 2>"$w/$name.log" ||
    bench_die "$name: ApplyVarCal failed: $(grep -v '^ *$' "$w/$name.log" | tail -1)"
  wall=$(bench_since "$t0")
  grep -q 'Warning' "$w/$name.log" && bench_die "$name: $(grep Warning "$w/$name.log")"
  printf "%.3f %s\n" "$wall" "$(awk '$1 == "init:" { print $(NF-1) }' "$w/$name.log" | tail -1)" >>"$w/$name.times"
  gzip -dc "$w/$name.vcf.gz" | grep -v '^#' | md5sum | cut -d' ' -f1 >"$w/$name.records"
}

# median: the middle of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wall_of() { cut -d' ' -f1 "$w/$1.times" | median; }
init_of() { cut -d' ' -f2 "$w/$1.times" | median; }
same() { cmp -s "$w/$1.records" "$w/$2.records" && echo identical || echo DIFFERENT; }

echo "== ApplyVarCal, $(gzip -dc "$s/calls.vcf.gz" | grep -vc '^#') records, $threads threads, load $(bench_load)"
ours=$(varcal "$driver")
# shellcheck disable=SC2086
for _ in $(seq "$rounds"); do
  apply whole "$driver" "$ours"
  apply interval "$driver" "$ours" $intervals
  apply interval "$driver" "$ours" $intervals
  apply whole "$driver" "$ours"
done
printf "whole genome: init %ss (goal < 1.2), wall %ss; over --interval: init %ss, wall %ss\n" \
  "$(init_of whole)" "$(wall_of whole)" "$(init_of interval)" "$(wall_of interval)"
printf "whole / --interval wall %s (goal <= 1.10); records %s\n" \
  "$(bench_div "$(wall_of whole)" "$(wall_of interval)" 3)" "$(same whole interval)"
echo "runs (wall init): whole $(paste -sd, "$w/whole.times"); interval $(paste -sd, "$w/interval.times")"

if [ -n "$peer" ]; then
  theirs=$(varcal "$peer")
  rm -f "$w/whole.times"
  for _ in $(seq "$rounds"); do
    apply whole "$driver" "$ours"
    apply peer "$peer" "$theirs"
    apply peer "$peer" "$theirs"
    apply whole "$driver" "$ours"
  done
  printf "ours: init %ss, wall %ss; peer: init %ss, wall %ss; wall ratio %s (goal <= 1.0); records %s\n" \
    "$(init_of whole)" "$(wall_of whole)" "$(init_of peer)" "$(wall_of peer)" \
    "$(bench_div "$(wall_of whole)" "$(wall_of peer)" 3)" "$(same whole peer)"
  echo "runs (wall init): ours $(paste -sd, "$w/whole.times"); peer $(paste -sd, "$w/peer.times")"
fi
echo "load after: $(bench_load)"
