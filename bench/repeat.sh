#!/usr/bin/env bash
# The repeat algorithms on the data of bench/make-str-data.sh, for the short
# pairs (sr) and the long reads (lr):
#   - RepeatModel on sample A (known sites: A's truth) beside
#     `samtools stats -@ N`, a one-pass floor that fits nothing (goal: at
#     most 1.5 of its time), with the share of the run `finish` takes (its
#     "repeat_fit" timer; goal: under 5%);
#   - MorvelanHP on sample B with A's model, with the Poisson fallback only,
#     and with A's model under `--genotype_model multinomial`, beside the
#     Haplotyper (`driver -t N`) and freebayes as N parallel region jobs
#     joined with `bcftools concat` (goals: at most 0.5 of the Haplotyper,
#     below 1.0 of freebayes);
#   - GT-correct precision (all calls), recall (truth sites) and F1 of the
#     four call sets against B's truth, all split and normalised with
#     `bcftools norm -m -any -f ref.fa` (bench/score-str.py).
# Prints best wall times of RUNS runs, the ratios, and peak memory (MB, the
# largest process; for freebayes largest/total over its jobs).
#
#   bench/repeat.sh [threads=8] [runs=1] [sets=sr,lr]
#
# Environment: BUILD (build directory holding src/driver/driver), DATA
# (default /tmp/strdata; made by bench/make-str-data.sh when missing),
# FB_TIMEOUT (seconds a freebayes job may take, default 3600; a job cut off
# leaves its region out of freebayes' calls and time).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=repeat

threads="${1:-8}"
runs="${2:-1}"
sets="${3:-sr,lr}"
data="${DATA:-/tmp/strdata}"
fb_timeout="${FB_TIMEOUT:-3600}"
build="${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build")}"
ours="$build/src/driver/driver"
[ -x "$ours" ] || bench_die "driver not built (set BUILD)"
for t in samtools bcftools tabix bgzip python3; do bench_need "$t"; done
bench_need freebayes "freebayes is not installed (scripts/install-deps.sh)"
bench_need /usr/bin/time "the time program is not installed"
[ -s "$data/B.lr.bam" ] || bash "$BENCH_REPO/bench/make-str-data.sh" "$data"
bench_workdir repeat
w=$BENCH_WORK
ref=$data/ref.fa
contig=$(cut -f1 "$ref.fai" | head -n1)
length=$(cut -f2 "$ref.fai" | head -n1)

clean() { rm -f "$w"/*.vcf.gz "$w"/*.tbi "$w"/model.txt "$w"/detail.txt "$w"/stat.txt; }

# peak COMMAND...: peak resident MB of the command.
peak() {
  /usr/bin/time -f %M -o "$w/rss.txt" "$@" >/dev/null 2>&1
  awk '{ printf "%.0f", $1 / 1024 }' "$w/rss.txt"
}

# freebayes_script BAM: N region jobs in parallel, joined.
freebayes_script() {
  local bam=$1 i a b step parts=""
  step=$(((length + threads - 1) / threads))
  for ((i = 0; i < threads; i++)); do
    a=$((i * step))
    b=$(((i + 1) * step))
    [ "$b" -gt "$length" ] && b=$length
    echo "\$TIMER timeout $fb_timeout freebayes -f '$ref' -r '$contig:$a-$b' '$bam' | bgzip > '$w/fb.part$i.vcf.gz' &"
    parts="$parts '$w/fb.part$i.vcf.gz'"
  done
  echo "wait"
  echo "bcftools concat -Oz -o '$w/freebayes.vcf.gz' $parts 2>/dev/null"
}

# score NAME VCF: the GT-correct line of a call set.
score() {
  bcftools norm -m -any -f "$ref" "$2" 2>/dev/null >"$w/$1.norm.vcf"
  printf "  %-20s %s\n" "$1" "$(python3 "$BENCH_REPO/bench/score-str.py" "$w/truth.norm.vcf" "$w/$1.norm.vcf")"
}

bcftools norm -m -any -f "$ref" "$data/B.truth.vcf.gz" 2>/dev/null >"$w/truth.norm.vcf"
echo "repeat: $data ($length bases, $(wc -l <"$data/repeats.bed") planted repeats), $threads threads, best of $runs"
for set in ${sets//,/ }; do
  A=$data/A.$set.bam
  B=$data/B.$set.bam
  if [ ! -s "$A" ] || [ ! -s "$B" ]; then
    echo "[$set] no data"
    continue
  fi
  echo "[$set]"
  BENCH_BEFORE_RUN=clean

  fit=("$ours" -t "$threads" -r "$ref" -i "$A" --algo RepeatModel -k "$data/A.truth.vcf.gz" --detail "$w/detail.txt"
    "$w/model.txt")
  bench_best "$runs" "${fit[@]}"
  t_fit=$BEST_T
  bench_best "$runs" samtools stats -@ "$threads" "$A"
  t_stats=$BEST_T
  clean
  "${fit[@]}" 2>"$w/fit.err" >/dev/null
  cp "$w/model.txt" "$w/model.keep"
  share=$(awk '$1 == "repeat_fit:" { f = $(NF - 1) } $1 == "overall:" { o = $(NF - 1) }
    END { if (o > 0) printf "%.1f%%", 100 * f / o; else print "n/a" }' "$w/fit.err")
  echo "  RepeatModel ${t_fit}s  samtools stats ${t_stats}s  ratio $(bench_div "$t_fit" "$t_stats" 2) (goal <= 1.5)" \
    " finish share $share (goal < 5%)  model lines $(wc -l <"$w/model.keep")  peak $(peak "${fit[@]}") MB"

  call=("$ours" -t "$threads" -r "$ref" -i "$B" --algo MorvelanHP --repeat_model "$w/model.keep" "$w/hp.vcf.gz")
  bench_best "$runs" "${call[@]}"
  t_hp=$BEST_T
  m_hp=$(peak "${call[@]}")
  cp "$w/hp.vcf.gz" "$w/hp.keep"
  fallback=("$ours" -t "$threads" -r "$ref" -i "$B" --algo MorvelanHP "$w/fallback.vcf.gz")
  "${fallback[@]}" >/dev/null 2>&1
  cp "$w/fallback.vcf.gz" "$w/fallback.keep"
  # The same model under the multinomial allele-count model (a weaker prior
  # on a second ALT and on calls from few reads).
  "${call[@]:0:${#call[@]}-1}" --genotype_model multinomial "$w/multinomial.vcf.gz" >/dev/null 2>&1
  cp "$w/multinomial.vcf.gz" "$w/multinomial.keep"
  hap=("$ours" -t "$threads" -r "$ref" -i "$B" --algo Haplotyper "$w/hap.vcf.gz")
  bench_best "$runs" "${hap[@]}"
  t_hap=$BEST_T
  m_hap=$(peak "${hap[@]}")
  cp "$w/hap.vcf.gz" "$w/hap.keep"
  fb=$(freebayes_script "$B")
  bench_best "$runs" sh -c "TIMER=; $fb"
  t_fb=$BEST_T
  rm -f "$w/rss.txt"
  sh -c "TIMER='/usr/bin/time -f %M -a -o $w/rss.txt'; $fb" >/dev/null 2>&1 || true
  m_fb=$(awk '{ if ($1 > m) m = $1; s += $1 } END { printf "%.0f/%.0f", m / 1024, s / 1024 }' "$w/rss.txt")
  cp "$w/freebayes.vcf.gz" "$w/freebayes.keep"
  echo "  MorvelanHP ${t_hp}s (peak ${m_hp} MB)  Haplotyper ${t_hap}s (peak ${m_hap} MB)" \
    " freebayes jobs ${t_fb}s (peak ${m_fb} MB)"
  echo "  MorvelanHP / Haplotyper $(bench_div "$t_hp" "$t_hap" 3) (goal <= 0.5)" \
    " MorvelanHP / freebayes $(bench_div "$t_hp" "$t_fb" 3) (goal < 1.0)"
  echo "  call set             calls truth correct precision recall F1"
  score MorvelanHP "$w/hp.keep"
  score MorvelanHP-fallback "$w/fallback.keep"
  score MorvelanHP-multinomial "$w/multinomial.keep"
  score Haplotyper "$w/hap.keep"
  score freebayes "$w/freebayes.keep"
done
