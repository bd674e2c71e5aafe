#!/usr/bin/env bash
# Benchmark and checks of the UMI error-model training: TestUmiConsensus
# --train (test build of the driver) on the bench UMI data at 1 and 8
# threads, beside ReadWriter copying the same BAM. Prints wall time, peak
# memory, and the time of the pick table, of each fit and of the model
# construction; goals: a ratio of at most 2.0 at 8 threads, fits plus
# construction under 2 s. Then the checks on the trained models: the same
# bytes at 1 and 8 threads, a decreasing rate list whose mu_1 is within a
# factor of 2 of the simulator's rate of PCR errors carried by one read, and
# the consensus quality calibration with the trained models beside the
# fixed-rate ones (observed error per reported quality up to 40 within 6
# Phred, bins of at least 100000 bases). Run by hand on a quiet machine.
#
# Usage: umi-train.sh DATADIR [BUILD=build]   (DATADIR from make-umi-data.sh)
set -euo pipefail
data=${1:?usage: umi-train.sh DATADIR [BUILD]}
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
timer() { # name: real seconds of a driver timer in the last run's log
  grep -E "^$1:" "$work/time" | awk '{print $(NF-1)}' | head -1
}
printf "%-18s %7s %9s %12s %8s %8s %8s %8s\n" algo threads wall_s peak_kB pick_s fit_b_s fit_i_s build_s
for t in 1 8; do
  read -r _ _ rw_s rw_mem < <(measure ReadWriter "$t" "$drv" -t "$t" -i "$data/umi.bam" --algo ReadWriter "$work/copy.bam")
  printf "%-18s %7d %9.2f %12d %8s %8s %8s %8s\n" ReadWriter "$t" "$rw_s" "$rw_mem" - - - -
  read -r _ _ tr_s tr_mem < <(measure TestUmiConsensus "$t" "$drvt" -t "$t" -r "$data/ref.fa" -i "$data/umi.bam" \
                              --algo TestUmiConsensus --train "$data/targets.bed" "$work/model$t" "$work/train.bam")
  grep -E "^total nObs" "$work/time" || true
  printf "%-18s %7d %9.2f %12d %8s %8s %8s %8s\n" "TestUmiConsensus" "$t" "$tr_s" "$tr_mem" \
    "$(timer 'umi pick table')" "$(timer 'umi fit base')" "$(timer 'umi fit indel')" "$(timer 'umi model construction')"
  echo "ratio at $t threads: $(awk -v a="$tr_s" -v b="$rw_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
done
for ext in base indel; do
  if cmp -s "$work/model1.$ext" "$work/model8.$ext"; then s=identical; else s=DIFFERENT; fi
  echo "$ext model at 1 and 8 threads: $s ($(stat -c %s "$work/model1.$ext" 2>/dev/null || echo none) bytes)"
done
# The rate lists, read back with the byte layout of the model files.
/usr/bin/python3 - "$work/model1.base" <<'PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
n = struct.unpack_from("<i", b, 0)[0]
off = 4 + n
cnt = struct.unpack_from("<i", b, off)[0]
mu = struct.unpack_from("<%dd" % cnt, b, off + 4)
print("base rate list (%d): %s" % (cnt, " ".join("%.3g" % x for x in mu[:8])))
print("decreasing: %s" % all(mu[i] < mu[i - 1] for i in range(1, len(mu))))
print("mu_1 %.3g" % mu[0])
PY
/usr/bin/python3 "$here/umi_train_check.py" pcr-truth "$data" | tail -1
for m in trained fixed; do
  opts=""; [ "$m" = trained ] && opts="--models $work/model1"
  "$drvt" -t 8 -r "$data/ref.fa" -i "$data/umi.bam" --algo TestUmiConsensus $opts "$work/cons_$m.bam" 2> "$work/cons.log" \
    || { cat "$work/cons.log"; exit 1; }
  echo "consensus calibration, $m models:"
  /usr/bin/python3 "$here/umi_train_check.py" calibration "$work/cons_$m.bam" "$data/ref.fa" "$data/variants.bed"
done
