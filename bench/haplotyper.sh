#!/usr/bin/env bash
# The Haplotyper on the bench data beside two peers on the same BAM:
# bcftools (`bcftools mpileup -f ref.fa -a AD,DP | bcftools call -mv -Oz`)
# and freebayes (`freebayes -f ref.fa -r REGION`, a haplotype-aware caller).
# At N threads ours runs as `driver -t N`; each peer runs as N parallel jobs
# over N equal regions joined with `bcftools concat` (the join is timed).
# Ours and bcftools also run once on one thread. Prints the best wall time
# of a few runs, our time divided by the peer's (below 1.0 means we are
# faster), the peak memory (largest process / total over the processes),
# the three call sets scored against the data's truth VCF (SNPs and indels
# apart, all records and QUAL >= 20), and the shares of our main timers in
# the N-thread run.
#
#   bench/haplotyper.sh [threads=8] [runs=1]
#   bench/haplotyper.sh --scaling [threads=8] [runs=3]
#
# --scaling times ours alone, 1 thread and N threads in alternation, and
# prints each one's median wall and CPU time, the speed-up (1-thread wall
# over N-thread wall) and, from the N-thread run's timer summary, the share
# of thread time spent waiting for work (the idle timer over N x execute).
# Run it on a quiet machine: wall times under load say little.
#
# Environment: BUILD (build directory holding src/driver/driver), DATA
# (default /tmp/benchdata).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=haplotyper

scaling=0
if [ "${1:-}" = --scaling ]; then
  scaling=1
  shift
fi
threads="${1:-8}"
runs="${2:-$((scaling ? 3 : 1))}"
data="${DATA:-/tmp/benchdata}"
build="${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build-hap" "$BENCH_REPO/build")}"
ours="$build/src/driver/driver"
[ -x "$ours" ] || bench_die "driver not built (set BUILD)"

# median: the middle of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

if [ "$scaling" = 1 ]; then
  bench_need /usr/bin/time "the time program is not installed"
  bench_data "$data"
  bench_workdir haplotyper-scaling
  echo "bam: $data/sample.bam ($(bench_size "$data/sample.bam")), runs: $runs, load before: $(bench_load)"
  : >"$BENCH_WORK/t1" && : >"$BENCH_WORK/tN" && : >"$BENCH_WORK/idle"
  for ((i = 0; i < runs; i++)); do
    for n in 1 "$threads"; do
      f=$BENCH_WORK/t$([ "$n" = 1 ] && echo 1 || echo N)
      rm -f "$BENCH_WORK/out.vcf.gz"*
      /usr/bin/time -f "%e %U %S" -o "$BENCH_WORK/time" "$ours" -r "$data/ref.fa" -i "$data/sample.bam" \
        -t "$n" --algo Haplotyper "$BENCH_WORK/out.vcf.gz" 2>"$BENCH_WORK/log" >/dev/null ||
        bench_die "our run failed: $(tail -n 3 "$BENCH_WORK/log")"
      tail -n 1 "$BENCH_WORK/time" >>"$f"
      [ "$n" = 1 ] && continue
      awk -v n="$n" '/^idle:/ { idle = $(NF - 1) } /^execute:/ { ex = $(NF - 1) }
                     END { print (ex > 0 ? 100 * idle / (n * ex) : 0) }' "$BENCH_WORK/log" >>"$BENCH_WORK/idle"
    done
  done
  w1=$(cut -d' ' -f1 "$BENCH_WORK/t1" | median)
  wN=$(cut -d' ' -f1 "$BENCH_WORK/tN" | median)
  c1=$(awk '{ print $2 + $3 }' "$BENCH_WORK/t1" | median)
  cN=$(awk '{ print $2 + $3 }' "$BENCH_WORK/tN" | median)
  printf "%-12s %9s %9s\n" run "wall(s)" "cpu(s)"
  printf "%-12s %9.2f %9.2f\n" "ours -t 1" "$w1" "$c1" "ours -t $threads" "$wN" "$cN"
  printf "speed-up at %s threads: %.2fx (wall 1-thread / %s-thread), idle share %.1f%%\n" "$threads" \
    "$(bench_div "$w1" "$wN")" "$threads" "$(median <"$BENCH_WORK/idle")"
  echo "load after: $(bench_load)"
  exit 0
fi
bench_need bcftools
bench_need tabix
bench_need samtools
bench_need freebayes "freebayes is not installed (scripts/install-deps.sh)"
bench_need /usr/bin/time "the time program is not installed"
bench_data "$data"
bench_workdir haplotyper
outfile=$BENCH_WORK/ours.vcf.gz

clean() { rm -f "$BENCH_WORK"/*.vcf.gz "$BENCH_WORK"/*.tbi; }
BENCH_BEFORE_RUN=clean

contig=$(cut -f1 "$data/ref.fa.fai" | head -n1)
length=$(cut -f2 "$data/ref.fa.fai" | head -n1)

# peer_script TOOL N: the peer over N equal regions in parallel, joined.
peer_script() {
  local tool=$1 n=$2 i a b step part parts=""
  step=$(((length + n - 1) / n))
  for ((i = 0; i < n; i++)); do
    a=$((i * step + 1))
    b=$(((i + 1) * step))
    [ "$b" -gt "$length" ] && b=$length
    part="$BENCH_WORK/$tool.part$i.vcf.gz"
    if [ "$tool" = bcftools ]; then
      echo "bcftools mpileup -r '$contig:$a-$b' -f '$data/ref.fa' -a AD,DP '$data/sample.bam' 2>/dev/null | bcftools call -mv -Oz -o '$part' &"
    else
      # freebayes regions are 0-based, end exclusive.
      echo "freebayes -f '$data/ref.fa' -r '$contig:$((a - 1))-$b' '$data/sample.bam' | bgzip > '$part' &"
    fi
    parts="$parts '$part'"
  done
  echo "wait"
  echo "bcftools concat -Oz -o '$BENCH_WORK/$tool.vcf.gz' $parts"
}

# mem COMMAND...: "largest/total" peak resident MB over the processes.
mem() {
  clean
  local script=$1 timed
  timed=${script//bcftools /\/usr\/bin\/time -f %M -a -o $BENCH_WORK\/rss.txt bcftools }
  timed=${timed//freebayes /\/usr\/bin\/time -f %M -a -o $BENCH_WORK\/rss.txt freebayes }
  timed=${timed//DRIVER /\/usr\/bin\/time -f %M -a -o $BENCH_WORK\/rss.txt $ours }
  rm -f "$BENCH_WORK/rss.txt"
  sh -c "$timed" >/dev/null 2>&1
  awk '$1 ~ /^[0-9]+$/ { if ($1 > m) m = $1; s += $1 } END { printf "%.0f/%.0f", m / 1024, s / 1024 }' \
    "$BENCH_WORK/rss.txt"
}

# ours_script N: our run, DRIVER standing for the driver's path.
ours_script() { echo "DRIVER -r '$data/ref.fa' -i '$data/sample.bam' -t $1 --algo Haplotyper '$outfile'"; }

echo "bam: $data/sample.bam ($(bench_size "$data/sample.bam")), runs: $runs, load: $(bench_load)"
printf "%-22s %9s %9s %12s\n" run "wall(s)" "ours/it" "mem(MB)"
declare -A wall
for n in 1 "$threads"; do
  script=$(ours_script "$n")
  bench_best "$runs" sh -c "${script//DRIVER/$ours}"
  wall[ours$n]=$BEST_T
  printf "%-22s %9s %9s %12s\n" "ours -t $n" "$BEST_T" "-" "$(mem "$(ours_script "$n")")"
  bench_best "$runs" sh -c "$(peer_script bcftools "$n")"
  wall[bcf$n]=$BEST_T
  printf "%-22s %9s %9.2f %12s\n" "bcftools x$n" "$BEST_T" "$(bench_div "${wall[ours$n]}" "$BEST_T")" \
    "$(mem "$(peer_script bcftools "$n")")"
done
bench_best "$runs" sh -c "$(peer_script freebayes "$threads")"
printf "%-22s %9s %9.2f %12s\n" "freebayes x$threads" "$BEST_T" "$(bench_div "${wall[ours$threads]}" "$BEST_T")" \
  "$(mem "$(peer_script freebayes "$threads")")"

# Scores, and where our time goes at N threads.
clean
sh -c "$(peer_script bcftools "$threads")" 2>/dev/null
sh -c "$(peer_script freebayes "$threads")" 2>/dev/null
script=$(ours_script "$threads")
sh -c "${script//DRIVER/$ours}" 2>"$BENCH_WORK/ours.log"
truth=$data/sample.truth.vcf
if [ -r "$truth" ]; then
  for who in ours bcftools freebayes; do
    echo "$who against $truth:"
    "$(dirname "$0")/genotyper.sh" score "$BENCH_WORK/$who.vcf.gz" "$truth" "$data/ref.fa"
  done
fi
echo "timer shares of ours at -t $threads (real seconds summed over threads):"
awk '$1 ~ /^(pairhmm|assemble_region|realign|active|fetch|clip_region|call_region|annotate):$/ {
       t[$1] = $(NF - 1); s += $(NF - 1) }
     END { for (k in t) printf "  %-18s %9.2f %6.1f%%\n", k, t[k], s ? 100 * t[k] / s : 0 }' "$BENCH_WORK/ours.log" | sort
