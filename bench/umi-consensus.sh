#!/usr/bin/env bash
# Benchmark of the UMI consensus: TestUmiConsensus (test build of the driver)
# on the bench UMI data at 1 and 8 threads, beside ReadWriter copying the
# same BAM. Prints wall time, peak memory, families per second and the
# consensus set-up time; the goal is a ratio of at most 2.0 to ReadWriter at
# 8 threads and a set-up under 1 s. Run by hand on a quiet machine.
#
# Usage: umi-consensus.sh DATADIR [BUILD=build]   (DATADIR from make-umi-data.sh)
set -euo pipefail
data=${1:?usage: umi-consensus.sh DATADIR [BUILD]}
build=${2:-build}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
drv=$repo/$build/src/driver/driver
drvt=$repo/$build/tests/tools/driver-test/driver-test
[ -x "$drv" ] || drv=$(find "$repo/$build" -name driver -type f -perm -u+x | head -1)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
measure() { # name threads command...
  local name=$1 t=$2; shift 2
  /usr/bin/time -v "$@" > "$work/log" 2> "$work/time" || { cat "$work/log" "$work/time"; exit 1; }
  local wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time")
  local mem=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time")
  local secs=$(echo "$wall" | awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  echo "$name $t $secs $mem"
}
printf "%-18s %7s %9s %12s %14s %10s\n" algo threads wall_s peak_kB families/s setup_s
for t in 1 8; do
  read -r _ _ rw_s rw_mem < <(measure ReadWriter "$t" "$drv" -t "$t" -i "$data/umi.bam" --algo ReadWriter "$work/copy.bam")
  read -r _ _ uc_s uc_mem < <(measure TestUmiConsensus "$t" "$drvt" -t "$t" -r "$data/ref.fa" -i "$data/umi.bam" \
                              --algo TestUmiConsensus "$work/cons.bam")
  setup=$(cat "$work/log" "$work/time" | grep -E "^umi setup:" | awk "{print \$(NF-1)}" | head -1 || true)
  fams=$(samtools view -c "$work/cons.bam")
  printf "%-18s %7d %9.2f %12d %14s %10s\n" ReadWriter "$t" "$rw_s" "$rw_mem" - -
  printf "%-18s %7d %9.2f %12d %14.0f %10s\n" TestUmiConsensus "$t" "$uc_s" "$uc_mem" \
    "$(awk -v f="$fams" -v s="$uc_s" 'BEGIN { print (s > 0 ? f / s : 0) }')" "${setup:-?}"
  echo "ratio at $t threads: $(awk -v a="$uc_s" -v b="$rw_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
done
