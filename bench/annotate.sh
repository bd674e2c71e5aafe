#!/usr/bin/env bash
# Cost of the standard annotations: the test build of the driver runs
# TestVariantCaller on the bench BAM with --annotation none, with the
# default annotation set and with all 52 standard keys, at 1 thread and at N
# threads, beside `bcftools mpileup -f ref.fa` without and with
# `-a AD,ADF,ADR,DP,SP,SCR`. Prints the best of a few runs of each, the share
# of the run that annotating adds (default set over none, all keys over
# none; bcftools' annotations over its plain run) and the ratio of our
# default share to bcftools' (goal: 1.0 or below). Wall-clock shares of a
# few percent drown in noise on a shared machine, so the driver's own
# "annotate" timer is printed beside them: the CPU share of the default set.
#
#   bench/annotate.sh [threads] [runs]
#
# Environment: BUILD (build directory holding
# tests/tools/driver-test/driver-test), DATA (default /tmp/benchdata).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=annotate

threads="${1:-8}"
runs="${2:-3}"
data="${DATA:-/tmp/benchdata}"
build="${BUILD:-$(bench_first_build tests/tools/driver-test/driver-test "$BENCH_REPO/build-annot" "$BENCH_REPO/build")}"
ours="$build/tests/tools/driver-test/driver-test"
[ -x "$ours" ] || bench_die "driver-test not built (set BUILD)"
bench_need bcftools
bench_data "$data"
bench_workdir annotate
outfile=$BENCH_WORK/out.vcf.gz

ALL_KEYS="none,AN,AC,AF,MLEAC,MLEAF,DP,UDP,MQ,RAW_MQ,QD,AS_MQ,AS_RAW_MQ,AS_QD,MIN_DP,CCC,NCC,GQ_MEAN,\
GQ_STDDEV,InbreedingCoeff,AS_InbreedingCoeff,ExcessHet,MQ0,BaseQRankSum,ClippingRankSum,MQRankSum,\
ReadPosRankSum,ReadPosEndDist,NBQ,AS_BaseQRankSum,AS_MQRankSum,AS_ReadPosRankSum,AS_RAW_BaseQRankSum,\
AS_RAW_MQRankSum,AS_RAW_ReadPosRankSum,FS,SOR,AS_FS,AS_SOR,AS_SB_TABLE,SB,SAC,RPA,RU,STR,GC,MBQ,MPOS,\
MFRL,MMQ,PGT,PID,Entropy"

clean() { rm -f "$outfile" "$outfile.tbi"; }
BENCH_BEFORE_RUN=clean

# ours N [annotation words...]: the best time of the test caller.
ours_time() {
  local n=$1
  shift
  bench_best "$runs" "$ours" -r "$data/ref.fa" -i "$data/sample.bam" -t "$n" --algo TestVariantCaller "$@" \
    "$outfile"
  echo "$BEST_RAW"
}

# timer_share N: the CPU share (percent) of the "annotate" timer in one run
# with the default set, from the driver's timer report.
timer_share() {
  clean
  "$ours" -r "$data/ref.fa" -i "$data/sample.bam" -t "$1" --algo TestVariantCaller "$outfile" 2>&1 >/dev/null |
    awk '$1 == "annotate:" { a = $4 } $1 == "overall:" { o = $4 } END { if (o > 0) printf "%.2f", 100 * a / o; else print "?" }'
}

share() { # (with - without) / without, as a percentage
  echo "scale=4; 100 * ($1 - $2) / $2" | bc -l
}

echo "bam: $data/sample.bam ($(bench_size "$data/sample.bam")), runs: $runs, load: $(bench_load)"
bench_best "$runs" sh -c "bcftools mpileup -f '$data/ref.fa' '$data/sample.bam' -Ou -o /dev/null"
b0=$BEST_RAW
bench_best "$runs" sh -c "bcftools mpileup -f '$data/ref.fa' -a AD,ADF,ADR,DP,SP,SCR '$data/sample.bam' -Ou -o /dev/null"
b1=$BEST_RAW
bshare=$(share "$b1" "$b0")
printf "bcftools mpileup: %.3f s plain, %.3f s annotated: +%.1f%%\n" "$b0" "$b1" "$bshare"
printf "%-4s %9s %12s %12s %10s %10s %8s %10s\n" t "none(s)" "default(s)" "all(s)" "default%" "all%" ratio \
  "timer%"
for n in 1 "$threads"; do
  t0=$(ours_time "$n" --annotation none)
  t1=$(ours_time "$n")
  t2=$(ours_time "$n" --annotation "$ALL_KEYS")
  s1=$(share "$t1" "$t0")
  s2=$(share "$t2" "$t0")
  # A share at or below zero (noise) is as good as it gets.
  ratio=$(echo "if ($s1 <= 0) 0 else $s1 / $bshare" | bc -l)
  printf "%-4s %9.3f %12.3f %12.3f %9.1f%% %9.1f%% %8.2f %9s%%\n" "$n" "$t0" "$t1" "$t2" "$s1" "$s2" "$ratio" \
    "$(timer_share "$n")"
done
