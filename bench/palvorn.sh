#!/usr/bin/env bash
# Palvorn (small-variant detector, structural variants off) on the somatic
# bench set beside our Haplotyper on the same two BAMs, at N threads and at
# 1 (shards of 1/N of the genome): the best wall time of a few runs and our
# time divided by the Haplotyper's (aim: at most 1.2), the timer shares of
# one run, peak memory,
# the PASS calls scored against the planted truth with TNsnv's beside them,
# and a freebayes peer (--pooled-continuous on both BAMs as N region jobs
# joined by bcftools concat, timed together; its somatic calls are the sites
# whose normal has no ALT read): its wall time, our time over it (goal below
# 1.0 at N threads) and its scores.
#
#   bench/palvorn.sh [threads=8] [runs=3]
#
# Environment: BUILD (build directory holding src/driver/driver), DATA
# (default /tmp/somaticdata, made by bench/make-somatic-data.sh DATA 1).
# shellcheck source=SCRIPTDIR/common.sh
set -euo pipefail
. "$(dirname "$0")/common.sh"
BENCH_NAME=palvorn
threads="${1:-8}"
runs="${2:-3}"
data="${DATA:-/tmp/somaticdata}"
build="${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build")}"
ours="$build/src/driver/driver"
[ -x "$ours" ] || bench_die "driver not built (set BUILD)"
bench_need /usr/bin/time "the time program is not installed"
[ -s "$data/tumor.bam" ] || "$(dirname "$0")/make-somatic-data.sh" "$data" 1
bench_workdir palvorn
# Shards of the genome's length over N, for ours and the Haplotyper alike, so
# that a small genome is worked on by N threads as freebayes's N jobs are.
step=$(awk -v n="$threads" '{ t += $2 } END { printf "%d", t / n + 1 }' "$data/ref.fa.fai")
inputs=(-r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --traverse_param "$step/1000")
somatic=(--algo Palvorn --tumor_sample TUMOR --normal_sample NORMAL --disable_detector sv)
germline=(--algo Haplotyper)
echo "load: $(bench_load)"
for t in "$threads" 1; do
  bench_best "$runs" "$ours" -t "$t" "${inputs[@]}" "${somatic[@]}" "$BENCH_WORK/ours.vcf.gz"
  o=$BEST_T
  bench_best "$runs" "$ours" -t "$t" "${inputs[@]}" "${germline[@]}" "$BENCH_WORK/hc.vcf.gz"
  h=$BEST_T
  printf "%2s threads: Palvorn %ss, Haplotyper %ss, ratio %.2f\n" "$t" "$o" "$h" "$(bench_div "$o" "$h")"
done
echo "== timer shares at $threads threads (real time of the timer / real time of the run)"
/usr/bin/time -v -o "$BENCH_WORK/time.txt" "$ours" -t "$threads" "${inputs[@]}" "${somatic[@]}" \
  "$BENCH_WORK/ours.vcf.gz" >/dev/null 2>"$BENCH_WORK/timers.txt"
bench_timer_shares "$BENCH_WORK/timers.txt"
printf "peak memory: %s MB\n" "$(bench_peak_mb "$BENCH_WORK/time.txt")"
echo "== Palvorn PASS calls against the planted truth"
"$(dirname "$0")/score-somatic.sh" "$BENCH_WORK/ours.vcf.gz" "$data/somatic.truth.vcf.gz" "$data/ref.fa"
"$ours" -t "$threads" "${inputs[@]}" --algo TNsnv --tumor_sample TUMOR --normal_sample NORMAL \
  --dbsnp "$data/dbsnp.vcf.gz" "$BENCH_WORK/tnsnv.vcf.gz" >/dev/null 2>&1
echo "== TNsnv PASS calls (substitutions only)"
"$(dirname "$0")/score-somatic.sh" "$BENCH_WORK/tnsnv.vcf.gz" "$data/somatic.truth.vcf.gz" "$data/ref.fa" |
  grep -v '^indels'
if command -v freebayes >/dev/null; then
  bench_freebayes_somatic "$threads" "$data"
  f=$BEST_T
  bench_best 1 "$ours" -t "$threads" "${inputs[@]}" "${somatic[@]}" "$BENCH_WORK/ours.vcf.gz"
  printf "freebayes (%s region jobs): %ss, ours %ss, ratio %.2f\n" "$threads" "$f" "$BEST_T" "$(bench_div "$BEST_T" "$f")"
  echo "== freebayes somatic calls against the planted truth"
  "$(dirname "$0")/score-somatic.sh" "$BENCH_WORK/fb.somatic.vcf.gz" "$data/somatic.truth.vcf.gz" "$data/ref.fa"
fi
# The structural-variant share, on its own data set.
[ "${PALVORN_SV:-1}" = 0 ] || "$(dirname "$0")/palvorn-sv.sh" "$threads" "$runs"

# == VOradudivera against Palvorn (small-variant detector alone) on the same
# two BAMs: alternating pairs at N threads, the medians of wall and CPU
# (user + sys) time and their ratios (aim: VOradudivera over Palvorn at most
# 1.0), the load beside them, and VOradudivera's PASS calls scored.
echo "== VOradudivera against Palvorn --disable_detector sv ($runs alternating pairs, $threads threads, load $(bench_load))"
first=(--algo VOradudivera --tumor_sample TUMOR --normal_sample NORMAL)
: >"$BENCH_WORK/pairs.txt"
for _ in $(seq "$runs"); do
  for who in vo pal; do
    if [ "$who" = vo ]; then args=("${first[@]}"); else args=("${somatic[@]}"); fi
    /usr/bin/time -f "$who %e %U %S" -a -o "$BENCH_WORK/pairs.txt" \
      "$ours" -t "$threads" "${inputs[@]}" "${args[@]}" "$BENCH_WORK/$who.vcf.gz" >/dev/null 2>&1 ||
      bench_die "failed: $who"
  done
done
awk '{ wall[$1] = wall[$1] " " $2; cpu[$1] = cpu[$1] " " ($3 + $4) }
  function median(list,   v, n, i, j, t) {
    n = split(list, v, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  END {
    wv = median(wall["vo"]); wp = median(wall["pal"]); cv = median(cpu["vo"]); cp = median(cpu["pal"])
    printf "VOradudivera %.2fs wall %.2fs cpu, Palvorn %.2fs wall %.2fs cpu: wall ratio %.2f, cpu ratio %.2f\n",
      wv, cv, wp, cp, wv / wp, cv / cp
  }' "$BENCH_WORK/pairs.txt"
"$(dirname "$0")/score-somatic.sh" "$BENCH_WORK/vo.vcf.gz" "$data/somatic.truth.vcf.gz" "$data/ref.fa"
