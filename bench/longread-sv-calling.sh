#!/usr/bin/env bash
# LongReadSV stage -1 (reads to calls) beside sniffles at equal threads on the long-read sets of
# make-longread-sv-data.sh (made with KIND large for the sets of large events): wall time, CPU
# (user + system, and each apart), minor page faults and peak memory of each, medians of RUNS runs
# taken in turn (ours, sniffles, ours, ...), and their ratios. Faults and system time hardly
# depend on the load, so they compare runs on a busy machine too. The model keeps every candidate and calls through region
# consensus (call_mode 0, group_mode 0). Peak memory is that of the largest process (/usr/bin/time);
# sniffles runs its threads as processes, so one more run of each gives the peak of the summed
# proportional set size of all its processes ("tree", longread-sv-tree-memory.py).
#
# Usage: longread-sv-calling.sh DATADIR [THREADS=8] [SETS="ccs.hom ccs.het clr.hom clr.het"] [RUNS=3]
# Goals: wall time at most sniffles', CPU at most 3 times and peak memory at most 4 times its.
#
# Wall times need a quiet machine: before each run the script waits up to LOAD_WAIT seconds
# (default 300; 0 does not wait) for the one-minute load average to fall below LOAD_MAX (default
# 2), prints the load each run started at, and says at the end when any run started above it. As root the runs
# take real-time priority (chrt -f 10; RT=0 turns it off), which keeps short runs steady on a
# busy machine.
#
# Records: with CHECK=1 (the default) the VCF records and the haplotype BAM records (--bam_output),
# and the headers of both with their command lines masked, at -t 1 and -t THREADS must be equal,
# and with BEFORE naming another driver, equal to that driver's at both thread counts.
set -euo pipefail
BENCH_NAME=longread-sv-calling
. "$(dirname "$0")/common.sh"
data=${1:?usage: longread-sv-calling.sh DATADIR [THREADS] [SETS] [RUNS]}
threads=${2:-8}
sets=${3:-ccs.hom ccs.het clr.hom clr.het}
runs=${4:-3}
driver=${DRIVER:-$BENCH_REPO/build/src/driver/driver}
load_max=${LOAD_MAX:-2}
load_wait=${LOAD_WAIT:-300}
bench_readable "$data/ref.fa"
bench_need sniffles "sniffles not installed (scripts/install-deps.sh)"
bench_need samtools "samtools not installed (scripts/install-deps.sh)"
bench_workdir longread-sv-calling
work=$BENCH_WORK
rt=()
if [ "${RT:-1}" != 0 ] && [ "$(id -u)" = 0 ] && command -v chrt >/dev/null; then rt=(chrt -f 10); fi

printf '%s' '{"model_id": "keep", "train_data": "", "valid_data": "", "other_options": {"call_mode": "0", "group_mode": "0"}}' \
  >"$work/keep.json"
"$driver" -r "$data/ref.fa" --algo LongReadSV --train_param "$work/keep.json" "$work/keep.model" >/dev/null 2>&1 ||
  bench_die "the keep model could not be made"

busy=0
# quiet: waits for the load to fall below LOAD_MAX (at most LOAD_WAIT seconds); prints the load.
quiet() {
  local waited=0 load
  load=$(cut -d' ' -f1 /proc/loadavg)
  while above "$load" && [ "$waited" -lt "$load_wait" ]; do
    sleep 5
    waited=$((waited + 5))
    load=$(cut -d' ' -f1 /proc/loadavg)
  done
  echo "$load"
}
# above LOAD: true when LOAD is at or above LOAD_MAX.
above() { awk -v l="$1" -v m="$load_max" 'BEGIN { exit !(l >= m) }'; }

# timed LOG COMMAND...: one run; prints "wall cpu peak_MB user system faults" (seconds; cpu = user +
# system; faults = minor page faults).
timed() {
  local log=$1
  shift
  /usr/bin/time -f "%e %U %S %M %R" -o "$work/time" "${rt[@]}" "$@" >"$log" 2>&1 ||
    { tail -20 "$log" >&2; bench_die "failed: $*"; }
  awk '{ printf "%.2f %.2f %d %.2f %.2f %d\n", $1, $2 + $3, $4 / 1024, $2, $3, $5 }' "$work/time"
}

ours() { # DRIVER BAM THREADS OUT [EXTRA...]
  local drv=$1 bam=$2 t=$3 out=$4
  shift 4
  "$drv" -t "$t" -r "$data/ref.fa" -i "$bam" --algo LongReadSV --model "$work/keep.model" "$@" "$out"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
here=$(cd "$(dirname "$0")" && pwd)

records() { # VCF: its records
  zcat -f "$1" | grep -v '^#'
}

# outputs PREFIX: the records and headers of PREFIX.vcf.gz and PREFIX.bam, beside them; the headers
# with their dates and command lines masked.
outputs() {
  records "$1.vcf.gz" >"$1.rec"
  zcat -f "$1.vcf.gz" | grep '^#' | sed -E 's/^(##[A-Za-z.]*([Dd]ate|[Cc]ommand)[^=]*=).*/\1MASKED/' >"$1.hdr"
  samtools view "$1.bam" >"$1.bamrec"
  samtools view -H --no-PG "$1.bam" | sed -E 's/\tCL:[^\t]*//' >"$1.bamhdr"
}

check_set() { # SET BAM
  local set=$1 bam=$2 t d verdict=same
  for t in 1 "$threads"; do
    ours "$driver" "$bam" "$t" "$work/c$t.vcf.gz" --bam_output "$work/c$t.bam" >"$work/c$t.log" 2>&1 ||
      { tail -20 "$work/c$t.log" >&2; bench_die "$set: LongReadSV -t $t failed"; }
    outputs "$work/c$t"
    if [ -n "${BEFORE:-}" ]; then
      ours "$BEFORE" "$bam" "$t" "$work/b$t.vcf.gz" --bam_output "$work/b$t.bam" >"$work/b$t.log" 2>&1 ||
        { tail -20 "$work/b$t.log" >&2; bench_die "$set: the BEFORE driver failed"; }
      outputs "$work/b$t"
      for d in rec hdr bamrec bamhdr; do
        cmp -s "$work/c$t.$d" "$work/b$t.$d" || verdict="DIFFERENT from BEFORE ($d, -t $t)"
      done
    fi
  done
  for d in rec hdr bamrec bamhdr; do
    cmp -s "$work/c1.$d" "$work/c$threads.$d" || verdict="DIFFERENT at -t 1 and -t $threads ($d)"
  done
  echo "$set: $(wc -l <"$work/c1.rec") VCF records, $(wc -l <"$work/c1.bamrec") haplotype BAM records," \
    "-t 1 and -t $threads${BEFORE:+ and BEFORE}: $verdict"
  [ "$verdict" = same ] || bench_die "$set: records differ"
}

summary=()
for set in $sets; do
  bam=$data/$set.bam
  bench_readable "$bam"
  echo "== $set ($threads threads, $runs runs each, ${rt[*]:-no real-time priority})"
  : >"$work/ours.runs"
  : >"$work/snif.runs"
  loads=()
  for ((r = 1; r <= runs; r++)); do
    l=$(quiet)
    a=$(timed "$work/ours.log" "$driver" -t "$threads" -r "$data/ref.fa" -i "$bam" --algo LongReadSV \
      --model "$work/keep.model" "$work/o.vcf.gz")
    echo "$a" >>"$work/ours.runs"
    loads+=("$l")
    if above "$l"; then busy=1; fi
    echo "  run $r ours     $a (load $l)"
    l=$(quiet)
    b=$(timed "$work/snif.log" sniffles --input "$bam" --vcf "$work/s.vcf" --reference "$data/ref.fa" \
      -t "$threads" --allow-overwrite)
    echo "$b" >>"$work/snif.runs"
    loads+=("$l")
    if above "$l"; then busy=1; fi
    echo "  run $r sniffles $b (load $l)"
  done
  ow=$(cut -d' ' -f1 "$work/ours.runs" | median); oc=$(cut -d' ' -f2 "$work/ours.runs" | median)
  om=$(cut -d' ' -f3 "$work/ours.runs" | median); ou=$(cut -d' ' -f4 "$work/ours.runs" | median)
  os=$(cut -d' ' -f5 "$work/ours.runs" | median); of=$(cut -d' ' -f6 "$work/ours.runs" | median)
  sw=$(cut -d' ' -f1 "$work/snif.runs" | median); sc=$(cut -d' ' -f2 "$work/snif.runs" | median)
  sm=$(cut -d' ' -f3 "$work/snif.runs" | median); su=$(cut -d' ' -f4 "$work/snif.runs" | median)
  ss=$(cut -d' ' -f5 "$work/snif.runs" | median); sf=$(cut -d' ' -f6 "$work/snif.runs" | median)
  ot=$(python3 "$here/longread-sv-tree-memory.py" "$work/ours.log" "$driver" -t "$threads" -r "$data/ref.fa" \
    -i "$bam" --algo LongReadSV --model "$work/keep.model" "$work/o.vcf.gz")
  st=$(python3 "$here/longread-sv-tree-memory.py" "$work/snif.log" sniffles --input "$bam" --vcf "$work/s.vcf" \
    --reference "$data/ref.fa" -t "$threads" --allow-overwrite)
  line=$(printf '%-8s ours %6.2fs %7.2fs %5d MB (tree %d) | sniffles %6.2fs %6.2fs %4d MB (tree %d) | wall %s cpu %s mem %s (tree %s) | load %s-%s' \
    "$set" "$ow" "$oc" "$om" "$ot" "$sw" "$sc" "$sm" "$st" "$(ratio "$ow" "$sw")" "$(ratio "$oc" "$sc")" \
    "$(ratio "$om" "$sm")" "$(ratio "$ot" "$st")" "$(printf '%s\n' "${loads[@]}" | sort -n | head -1)" \
    "$(printf '%s\n' "${loads[@]}" | sort -n | tail -1)")
  echo "$line"
  summary+=("$line")
  line=$(printf '%-8s ours user %.2fs system %.2fs faults %d | sniffles user %.2fs system %.2fs faults %d' \
    "$set" "$ou" "$os" "$of" "$su" "$ss" "$sf")
  echo "$line"
  summary+=("$line")
  echo "  ours: $(records "$work/o.vcf.gz" | wc -l) records; sniffles: $(grep -vc '^#' "$work/s.vcf") records"
  if [ "${CHECK:-1}" != 0 ]; then check_set "$set" "$bam"; fi
done
echo "== medians: wall, CPU (user + system), peak memory of the largest process and of all processes (tree);"
echo "   ratios ours / sniffles (goals: wall <= 1, cpu <= 3, mem <= 4); then user and system time and minor"
echo "   page faults (of the largest process's tree as /usr/bin/time counts them: every process waited for)"
printf '%s\n' "${summary[@]}"
if [ "$busy" = 1 ]; then
  echo "WARNING: some runs started with the load at or above $load_max: the wall figures are not quiet-machine figures"
fi
