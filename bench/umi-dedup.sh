#!/usr/bin/env bash
# Benchmark of UMI-aware duplicate marking on the bench UMI data:
#   - plain UMI mode (LocusCollector --umi_tag RX, then Dedup) at 8 threads
#     beside samtools sort -n | fixmate -m | sort | markdup --barcode-tag RX
#     (goal: below 0.5 of the samtools pipeline), with the flagged reads of
#     --umi_ecc_dist 0 compared to samtools';
#   - consensus mode (LocusCollector --consensus, then Dedup) at 1 and 8
#     threads (goals: at most 3.0x plain UMI mode at 8 threads, model set-up
#     left out; at least 4x faster at 8 threads than at 1).
# Prints wall time and peak memory of each pass. Run by hand on a quiet
# machine.
#
# Usage: umi-dedup.sh DATADIR [BUILD=build]   (DATADIR from make-umi-data.sh)
set -euo pipefail
data=${1:?usage: umi-dedup.sh DATADIR [BUILD]}
build=${2:-build}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
drv=$repo/$build/src/driver/driver
[ -x "$drv" ] || drv=$(find "$repo/$build" -name driver -type f -perm -u+x | head -1)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
bam=$data/umi.bam
measure() { # label command... ; prints "seconds peak_kB"
  /usr/bin/time -v "$@" > "$work/log" 2> "$work/time" || { tail -n 20 "$work/log" "$work/time"; exit 1; }
  local wall mem
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time")
  mem=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time")
  echo "$(echo "$wall" | awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }') $mem"
}
timer() { # the seconds of a named timer in the last run's log
  grep -E "^$1:" "$work/time" "$work/log" 2>/dev/null | head -1 | awk '{print $(NF-1)}'
}
sum() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }
maxk() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }

printf "%-34s %8s %12s\n" step wall_s peak_kB
# samtools pipeline
read -r st_s st_mem < <(measure bash -c "samtools sort -@ 8 -n -o - '$bam' 2>/dev/null | samtools fixmate -@ 8 -m - - | \
  samtools sort -@ 8 -o - - 2>/dev/null | samtools markdup -@ 8 --mode s --barcode-tag RX - '$work/peer.bam' 2>/dev/null")
printf "%-34s %8.2f %12d\n" "samtools markdup --barcode-tag" "$st_s" "$st_mem"

# plain UMI mode, 8 threads
read -r lc_s lc_mem < <(measure "$drv" -t 8 -i "$bam" --algo LocusCollector --umi_tag RX "$work/plain.score.gz")
read -r dd_s dd_mem < <(measure "$drv" -t 8 -i "$bam" --algo Dedup --score_info "$work/plain.score.gz" "$work/plain.bam")
plain=$(sum "$lc_s" "$dd_s")
printf "%-34s %8.2f %12d\n" "plain LocusCollector -t 8" "$lc_s" "$lc_mem"
printf "%-34s %8.2f %12d\n" "plain Dedup -t 8" "$dd_s" "$dd_mem"
echo "plain UMI / samtools: $(awk -v a="$plain" -v b="$st_s" 'BEGIN { printf "%.2f", a / b }') (goal < 0.5)"

# flags against samtools with exact UMIs
"$drv" -t 8 -i "$bam" --algo LocusCollector --umi_tag RX --umi_ecc_dist 0 "$work/exact.score.gz" >/dev/null 2>&1
"$drv" -t 8 -i "$bam" --algo Dedup --score_info "$work/exact.score.gz" "$work/exact.bam" >/dev/null 2>&1
samtools view -F 0x900 -f 0x400 "$work/exact.bam" | cut -f1,2 | sort > "$work/ours.txt"
samtools view -F 0x900 -f 0x400 "$work/peer.bam" | cut -f1,2 | sort > "$work/theirs.txt"
echo "flagged primary reads: ours $(wc -l < "$work/ours.txt"), samtools $(wc -l < "$work/theirs.txt"), only ours" \
  "$(comm -23 "$work/ours.txt" "$work/theirs.txt" | wc -l), only samtools $(comm -13 "$work/ours.txt" "$work/theirs.txt" | wc -l)"

# consensus mode at 1 and 8 threads
for t in 1 8; do
  read -r cl_s cl_mem < <(measure "$drv" -t "$t" -i "$bam" --algo LocusCollector --consensus --umi_tag RX \
    "$work/cons$t.score.gz")
  train=$(timer umi_model_train); train=${train:-0}
  read -r cd_s cd_mem < <(measure "$drv" -t "$t" -r "$data/ref.fa" -i "$bam" --algo Dedup \
    --score_info "$work/cons$t.score.gz" "$work/cons$t.bam")
  printf "%-34s %8.2f %12d   (model fit %ss)\n" "consensus LocusCollector -t $t" "$cl_s" "$cl_mem" "$train"
  printf "%-34s %8.2f %12d\n" "consensus Dedup -t $t" "$cd_s" "$cd_mem"
  eval "cons$t=$(sum "$(awk -v a="$cl_s" -v b="$train" 'BEGIN { print a - b }')" "$cd_s")"
  grep -c '^##consensus_mod_' < <(gzip -cd "$work/cons$t.score.gz") | sed 's/^/model entries: /'
done
echo "consensus / plain at 8 threads: $(awk -v a="$cons8" -v b="$plain" 'BEGIN { printf "%.2f", a / b }') (goal <= 3.0)"
echo "consensus 1 / 8 threads: $(awk -v a="$cons1" -v b="$cons8" 'BEGIN { printf "%.2f", a / b }') (goal >= 4)"
cmp -s <(gzip -cd "$work/cons1.score.gz" | grep '^##consensus_mod_') \
       <(gzip -cd "$work/cons8.score.gz" | grep '^##consensus_mod_') && echo "model lines equal at 1 and 8 threads" \
  || echo "MODEL LINES DIFFER at 1 and 8 threads"
cmp -s <(samtools view "$work/cons1.bam") <(samtools view "$work/cons8.bam") && echo "records equal at 1 and 8 threads" \
  || echo "RECORDS DIFFER at 1 and 8 threads"
