#!/usr/bin/env bash
# CNV speed and accuracy, in four parts; wall time and peak memory of every
# run, and our time over the peer's (goal: below 1.0).
#
# 1. Read counting on the whole-genome bench BAM (make-bench-data.sh, in
#    WGS_DATA): `--create_coverage` over about 1,000 capture-sized targets at
#    1 and N threads beside `samtools bedcov -c` over the same (padded,
#    merged) targets split into N parts run as N jobs; the counts compared.
# 2. Panel and calls on the copy-number set (make-cnv-data.sh, in CNV_DATA):
#    `--create_pon` of its ten normals, then the case, the tumor and the
#    held-out normal called against the panel, beside `cnvkit batch -m
#    amplicon -p N` with the same normals (its coverage, reference, fix,
#    segment and call steps). Per sample, both tools' calls scored against
#    the truth (tests/data/cnv/score_cnv.py: recall, precision, F1), and the
#    held-out normal's normalised SD over its raw SD (goal: 0.6 or less).
# 3. Segmentation of 20,000 seeded values (ten gains, five losses, noise SD
#    0.3, four contigs) by bench/cnv_segment_bench.cpp beside DNAcopy's
#    segment(smooth.CNA()), both with their defaults; the segment ends
#    compared.
# 4. Targets without reads, on the copy-number set: the case's coverage file
#    with ZERO_PAIRS (default 2) close pairs of panel rows set to 0 reads,
#    spread over the sample, called against the panel and scored over the
#    other rows; with OTHER_DRIVER set (another build, e.g. one without the
#    rule for such targets), the same by that driver beside ours, and whether
#    the two give byte-identical files for the samples as they are (case,
#    tumor, held-out normal, from their reads). A set whose CNV_EVENTS holds
#    deletions of both copies shows them in the case's own rows.
#
# Usage: bench/cnv.sh [CNV_DATA=/tmp/cnvdata] [BUILD_DIR=build] [THREADS=8] [WGS_DATA=/tmp/benchdata]
# Run by hand, never by CI. PARTS (default "1 2 3") picks the parts.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=cnv

cnvdata=${1:-/tmp/cnvdata}
build=$(bench_in_repo "${2:-build}")
threads=${3:-8}
wgs=${4:-/tmp/benchdata}
parts=${PARTS:-1 2 3}
driver=$build/src/driver/driver
py=/usr/bin/python3
score=$BENCH_REPO/tests/data/cnv/score_cnv.py
bench_need samtools
[ -x "$driver" ] || bench_die "$driver is not built (ninja -C $build driver)"
[ -x /usr/bin/time ] || bench_die "/usr/bin/time is missing (apt-get install time)"
bench_workdir cnv
work=$BENCH_WORK
echo "load $(bench_load)"

# measure COMMAND...: "seconds peak-KB" of one run.
measure() {
  local log=$work/time.log
  /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$work/err.log" || { cat "$work/err.log" >&2; bench_die "failed: $*"; }
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%.2f %d\n", s, rss }' "$log"
}
mb() { echo "$1 / 1024" | bc; }

part1() {
  bench_data "$wgs"
  local in=$wgs/sample.bam ref=$wgs/ref.fa
  # About 1,000 targets of 150-400 bases, seeded.
  awk -v OFS='\t' 'NR == 1 { len = $2 } END {
    srand(74); step = int(len / 1000); if (step < 1000) step = 1000
    for (s = 1000; s + 1000 < len; s += step) printf "%s\t%d\t%d\tT%d\n", c, s, s + 150 + int(rand() * 250), n++
  }' c="$(cut -f1 "$ref.fai" | head -1)" "$ref.fai" >"$work/targets.bed"
  echo "counting: $in, $(bench_size "$in"), $(wc -l <"$work/targets.bed") targets"
  "$driver" -t "$threads" -r "$ref" -i "$in" --algo CNV --target "$work/targets.bed" --create_coverage \
    "$work/cov.tsv" 2>/dev/null
  grep -v '^#' "$work/cov.tsv" | tail -n +2 | cut -f1-4 >"$work/padded.bed"
  split -n "l/$threads" "$work/padded.bed" "$work/part."
  # shellcheck disable=SC2317  # run through bash -c
  bedcov() {
    local p
    for p in "$work"/part.*; do samtools bedcov -c -G 0x604 "$p" "$in" >"$p.out" & done
    wait
  }
  export -f bedcov
  export work in
  local p_s p_kb o_s o_kb same t
  read -r p_s p_kb < <(measure bash -c bedcov)
  cat "$work"/part.*.out | cut -f4,6 >"$work/peer.txt"
  grep -v '^#' "$work/cov.tsv" | tail -n +2 | cut -f4,5 >"$work/ours.txt"
  if cmp -s "$work/peer.txt" "$work/ours.txt"; then same=yes; else same=NO; fi
  printf 'samtools bedcov -c (%d jobs): %.2f s, %d MB; counts equal: %s\n' "$threads" "$p_s" "$(mb "$p_kb")" "$same"
  printf '%-8s %10s %10s %12s\n' threads ours_s ours_MB ours/samtools
  for t in 1 "$threads"; do
    read -r o_s o_kb < <(measure "$driver" -t "$t" -r "$ref" -i "$in" --algo CNV --target "$work/targets.bed" \
      --create_coverage "$work/cov$t.tsv")
    awk -v t="$t" -v o="$o_s" -v ok="$o_kb" -v p="$p_s" 'BEGIN {
      printf "%-8s %10.2f %10.0f %12.2f\n", t, o, ok / 1024, (p > 0 ? o / p : 0) }'
  done
}

part2() {
  [ -s "$cnvdata/pairnormal.bam.bai" ] || THREADS=$threads "$BENCH_REPO/bench/make-cnv-data.sh" "$cnvdata" "$wgs"
  bench_need cnvkit "cnvkit not installed (scripts/install-deps.sh)"
  local d=$cnvdata normals=() i s t kb total=0 peak=0
  for i in $(seq -w 1 10); do normals+=("$d/normal$i.bam"); done
  local inputs=()
  for i in "${normals[@]}"; do inputs+=(-i "$i"); done
  echo "panel and calls: $d, $(wc -l <"$d/targets.bed") targets, 10 normals"
  read -r t kb < <(measure "$driver" -t "$threads" -r "$d/ref.fa" "${inputs[@]}" --algo CNV --target \
    "$d/targets.bed" --create_pon "$work/pon.h5")
  printf '  ours --create_pon: %.2f s, %d MB\n' "$t" "$(mb "$kb")"
  total=$t peak=$kb
  for s in case tumor heldout; do
    read -r t kb < <(measure "$driver" -t "$threads" -r "$d/ref.fa" -i "$d/$s.bam" --algo CNV --pon "$work/pon.h5" \
      "$work/$s.seg")
    printf '  ours call %s: %.2f s, %d MB\n' "$s" "$t" "$(mb "$kb")"
    total=$(echo "$total + $t" | bc)
    [ "$kb" -le "$peak" ] || peak=$kb
  done
  read -r t kb < <(measure cnvkit batch "$d/case.bam" "$d/tumor.bam" "$d/heldout.bam" --normal "${normals[@]}" \
    --targets "$d/targets.bed" --method amplicon --fasta "$d/ref.fa" --output-dir "$work/ck" \
    --output-reference "$work/ck/reference.cnn" -p "$threads")
  printf 'ours in all: %.2f s, peak %d MB; cnvkit batch -m amplicon -p %d: %.2f s, peak %d MB; ours/cnvkit %.2f\n' \
    "$total" "$(mb "$peak")" "$threads" "$t" "$(mb "$kb")" "$(echo "$total / $t" | bc -l)"
  printf '%-8s %-7s %8s %8s %8s %8s\n' sample tool recall10 recall precision f1
  for s in case tumor; do
    for tool in ours cnvkit; do
      local calls=$work/$s.seg
      [ $tool = ours ] || calls=$work/ck/$s.call.cns
      $py "$score" calls "$d/truth.tsv" "$s" "$calls" "$d/targets.bed" | awk -v s="$s" -v t="$tool" '
        { v[$1] = $2 } END { printf "%-8s %-7s %8.3f %8.3f %8.3f %8.3f\n", s, t, v["recall_10+"], v["recall"],
          v["precision"], v["f1"] }'
    done
  done
  $py "$score" sd "$work/heldout.seg.tn.tsv" "$work/heldout.seg.targetWeights" | tr '\n' ' ' |
    sed 's/^/held-out normal: /; s/$/(goal: ratio 0.6 or less)\n/'
  printf 'held-out normal called segments: ours %d, cnvkit %d\n' \
    "$(awk -F'\t' '!/^#/ && $1 != "Sample" && $7 != "0"' "$work/heldout.seg" | wc -l)" \
    "$(awk -F'\t' 'NR > 1 && $6 != 2' "$work/ck/heldout.call.cns" | wc -l)"
}

part3() {
  bench_need Rscript
  local src=$BENCH_REPO/src/algo/cnv
  c++ -std=c++17 -O2 -I"$BENCH_REPO/src" "$BENCH_REPO/bench/cnv_segment_bench.cpp" "$src/Segments.cpp" \
    "$src/SegmentStatistics.cpp" "$src/MTRandom.cpp" "$src/OrderStatistics.cpp" -o "$work/segbench" \
    -Wl,--start-group "$build"/src/readdata/*/lib*.a "$build/src/base/libbase.a" -Wl,--end-group -ldeflate -lz \
    -lpthread -ldl
  $py - "$work/values.tsv" <<'PY'
import random, sys
rng = random.Random(74)
n = 20000
x = [rng.gauss(0, 0.3) for _ in range(n)]
for k in range(10):
    for i in range(1000 + k * 1900, 1040 + k * 1900): x[i] += 0.8
for k in range(5):
    for i in range(1500 + k * 3700, 1525 + k * 3700): x[i] -= 1.0
with open(sys.argv[1], 'w') as f:
    for i, v in enumerate(x):
        f.write('chr%d\t%.6f\n' % (1 + i // 5000, v))
PY
  cat >"$work/dnacopy.R" <<'R'
suppressMessages(library(DNAcopy))
d <- read.table(commandArgs(TRUE)[1], colClasses = c("character", "numeric"))
cna <- CNA(d$V2, d$V1, seq_along(d$V2), data.type = "logratio", sampleid = "s")
set.seed(25)
t <- system.time(seg <- segment(smooth.CNA(cna), verbose = 0))[["elapsed"]]
out <- seg$output
out <- out[order(match(out$chrom, unique(d$V1)), out$loc.start), ]
cat(sprintf("%.3f\n", t))
cat("ends", cumsum(out$num.mark), "\n")
R
  "$work/segbench" "$work/values.tsv" >"$work/ours.seg.txt"
  Rscript "$work/dnacopy.R" "$work/values.tsv" >"$work/peer.seg.txt"
  local ours peer same
  ours=$(sed -n '1s/.*: \([0-9.]*\) s with.*/\1/p' "$work/ours.seg.txt")
  peer=$(head -1 "$work/peer.seg.txt")
  if [ "$(sed -n 2p "$work/ours.seg.txt" | tr -s ' ')" = "$(sed -n 2p "$work/peer.seg.txt" | tr -s ' ')" ]; then
    same=yes
  else
    same=NO
  fi
  echo "segmenting: $(head -1 "$work/ours.seg.txt")"
  printf 'DNAcopy: %.3f s; ours (table built) / DNAcopy: %.2f; segment ends equal: %s\n' "$peer" \
    "$(echo "$ours / $peer" | bc -l)" "$same"
}

part4() {
  [ -s "$cnvdata/pairnormal.bam.bai" ] || THREADS=$threads "$BENCH_REPO/bench/make-cnv-data.sh" "$cnvdata" "$wgs"
  local d=$cnvdata pairs=${ZERO_PAIRS:-2} other=${OTHER_DRIVER:-} i s drv names same
  local normals=()
  for i in $(seq -w 1 10); do normals+=(-i "$d/normal$i.bam"); done
  [ -s "$work/pon.h5" ] || "$driver" -t "$threads" -r "$d/ref.fa" "${normals[@]}" --algo CNV --target \
    "$d/targets.bed" --create_pon "$work/pon.h5" 2>/dev/null
  "$driver" -t "$threads" -r "$d/ref.fa" -i "$d/case.bam" --algo CNV --target "$d/targets.bed" \
    --create_coverage "$work/case.cov" 2>/dev/null
  cp "$work/case.cov" "$work/asis.cov"
  "$driver" -r "$d/ref.fa" --algo CNV --coverage "$work/asis.cov" --pon "$work/pon.h5" "$work/asis.seg" 2>/dev/null
  # Pairs of rows two apart, at evenly spaced places among the panel's rows.
  names=$(awk -F'\t' -v k="$pairs" 'NR > 1 { r[n++] = $4 } END {
    for (j = 0; j < k; j++) { i = int((j + 0.5) * n / k); printf "%s %s ", r[i], r[i + 2] } }' "$work/asis.seg.tn.tsv")
  awk -F'\t' -v OFS='\t' -v z="$names" 'BEGIN { n = split(z, a, " "); for (i = 1; i <= n; i++) zero[a[i]] = 1 }
    !/^#/ && ($4 in zero) { $5 = 0 } { print }' "$work/case.cov" >"$work/zeroed.cov"
  awk -F'\t' -v z="$names" 'BEGIN { n = split(z, a, " "); for (i = 1; i <= n; i++) zero[a[i]] = 1 }
    !($4 in zero)' "$work/asis.seg.tn.tsv" >"$work/others.tn.tsv"
  echo "targets without reads: $d, case rows set to 0 reads: $names"
  printf '%-8s %-22s %8s %8s %8s %8s %8s %9s\n' driver sample recall10 recall precision f1 segments warnings
  for drv in "$driver" ${other:+"$other"}; do
    local tag=ours
    [ "$drv" = "$driver" ] || tag=other
    for s in zeroed asis; do
      "$drv" -r "$d/ref.fa" --algo CNV --coverage "$work/$s.cov" --pon "$work/pon.h5" "$work/$tag.$s.seg" \
        2>"$work/$tag.$s.err" || bench_die "$drv failed on $work/$s.cov"
      $py "$score" calls "$d/truth.tsv" case "$work/$tag.$s.seg" "$work/others.tn.tsv" | awk -v t="$tag" -v s="case, $s" \
        -v n="$(($(wc -l <"$work/$tag.$s.seg") - 1))" -v w="$(grep -c '^Warning' "$work/$tag.$s.err")" '
        { v[$1] = $2 } END { printf "%-8s %-22s %8.3f %8.3f %8.3f %8.3f %8d %9d\n", t, s, v["recall_10+"], v["recall"],
          v["precision"], v["f1"], n, w }'
    done
    for s in case tumor heldout; do
      "$drv" -t "$threads" -r "$d/ref.fa" -i "$d/$s.bam" --algo CNV --pon "$work/pon.h5" "$work/$tag.$s.seg" \
        2>"$work/$tag.$s.err"
      $py "$score" calls "$d/truth.tsv" "$s" "$work/$tag.$s.seg" "$work/$tag.$s.seg.tn.tsv" | awk -v t="$tag" \
        -v s="$s, from reads" -v n="$(($(wc -l <"$work/$tag.$s.seg") - 1))" \
        -v w="$(grep -c '^Warning' "$work/$tag.$s.err")" '
        { v[$1] = $2 } END { printf "%-8s %-22s %8.3f %8.3f %8.3f %8.3f %8d %9d\n", t, s, v["recall_10+"], v["recall"],
          v["precision"], v["f1"], n, w }'
    done
  done
  if [ -n "$other" ]; then
    same=yes
    for s in case tumor heldout; do
      cmp -s "$work/ours.$s.seg" "$work/other.$s.seg" && cmp -s "$work/ours.$s.seg.tn.tsv" "$work/other.$s.seg.tn.tsv" ||
        same="NO ($s)"
    done
    echo "samples as they are, byte-identical between the two drivers: $same"
  fi
  echo "case rows without reads in its own coverage: $(awk -F'\t' '!/^#/ && $1 != "contig" && $5 == 0' "$work/case.cov" | wc -l)"
}

for p in $parts; do "part$p"; done
