#!/usr/bin/env bash
# The Genotyper (--var_type both) on the bench data beside
# `bcftools mpileup -f ref.fa -a AD,DP | bcftools call -mv -Oz`, at 1 thread
# (one job each over the whole slice) and at N threads: our driver with -t N,
# and, since bcftools does not thread its calling, N equal regions run as N
# parallel bcftools jobs joined with `bcftools concat`. Prints the best
# wall time of a few runs, our time divided by theirs (below 1.0 means we
# are faster), the peak memory (largest process; for the parallel bcftools
# jobs also their total), our "init_lookup" time, and both call sets scored
# against the data's truth VCF when there is one.
#
#   bench/genotyper.sh [threads=8] [runs=3]
#   bench/genotyper.sh score CALLS.vcf[.gz] TRUTH.vcf[.gz] REF.fa
#   bench/genotyper.sh misses CALLS.vcf[.gz] TRUTH.vcf[.gz] REF.fa OUT.vcf.gz
#
# The score mode prints precision, recall and F1 of a call set against a
# truth set, SNPs and indels apart, over all records and over QUAL >= 20.
# Both sides go through `bcftools norm -f REF -a -m -any`, lose "*" alleles
# and go through `bcftools norm -d exact`; a call counts when its GT carries
# the ALT (a sites-only file counts every record); a match has the same
# CHROM, POS, REF and ALT (`bcftools isec -c none`).
#
# Environment: BUILD (build directory holding src/driver/driver), DATA
# (default /tmp/benchdata).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=genotyper

# ---- scoring -----------------------------------------------------------------

# prep IN OUT REF: normalised, atomised, deduplicated, called records only.
score_prep() {
  local in=$1 out=$2 ref=$3
  local filter=(cat)
  if [ "$(bcftools query -l "$in" | wc -l)" -gt 0 ]; then filter=(bcftools view -i 'GT="alt"'); fi
  # INFO is not compared; dropping it spares norm fields it cannot split.
  bcftools view "$in" -Ov 2>/dev/null | awk 'BEGIN { OFS = "\t" } /^#/ { print; next } { $8 = "."; print }' |
    bcftools norm -f "$ref" -a -m -any -Ov 2>/dev/null |
    bcftools view -e 'ALT="*"' -Ov |
    bcftools norm -d exact -Ov 2>/dev/null |
    "${filter[@]}" | bcftools view -Oz -o "$out"
  tabix -f -p vcf "$out"
}

score() {
  local calls=$1 truth=$2 ref=$3 tmp
  bench_need bcftools
  bench_need tabix
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/genotyper-score.XXXXXX")
  score_prep "$calls" "$tmp/c.vcf.gz" "$ref"
  score_prep "$truth" "$tmp/t.vcf.gz" "$ref"
  printf "%-6s %-6s %7s %7s %7s %9s %7s %7s\n" type qual TP FP FN precision recall F1
  local type q tp nc nt
  for type in snps indels; do
    bcftools view -v "$type" "$tmp/t.vcf.gz" -Oz -o "$tmp/tt.vcf.gz"
    tabix -f -p vcf "$tmp/tt.vcf.gz"
    for q in 0 20; do
      bcftools view -v "$type" -i "QUAL>=$q || QUAL=\".\"" "$tmp/c.vcf.gz" -Oz -o "$tmp/cc.vcf.gz"
      tabix -f -p vcf "$tmp/cc.vcf.gz"
      nc=$(bcftools view -H "$tmp/cc.vcf.gz" | wc -l)
      nt=$(bcftools view -H "$tmp/tt.vcf.gz" | wc -l)
      tp=$(bcftools isec -c none -n =2 -w 1 "$tmp/cc.vcf.gz" "$tmp/tt.vcf.gz" | grep -vc '^#' || true)
      awk -v t="$type" -v q="$q" -v tp="$tp" -v nc="$nc" -v nt="$nt" 'BEGIN {
        p = nc ? tp / nc : 0; r = nt ? tp / nt : 0; f = p + r ? 2 * p * r / (p + r) : 0
        printf "%-6s >=%-4s %7d %7d %7d %9.4f %7.4f %7.4f\n", t, q, tp, nc - tp, nt - tp, p, r, f }'
    done
  done
  rm -rf "$tmp"
}

# misses CALLS TRUTH REF OUT: the truth records of the score's false
# negatives, prepared as the score prepares them, into OUT (bgzipped VCF).
misses() {
  local calls=$1 truth=$2 ref=$3 out=$4 tmp
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/genotyper-misses.XXXXXX")
  score_prep "$calls" "$tmp/c.vcf.gz" "$ref"
  score_prep "$truth" "$tmp/t.vcf.gz" "$ref"
  bcftools isec -c none -C -w 1 "$tmp/t.vcf.gz" "$tmp/c.vcf.gz" -Oz -o "$out"
  rm -rf "$tmp"
}

if [ "${1:-}" = misses ]; then
  [ $# -eq 5 ] || bench_die "usage: $0 misses CALLS TRUTH REF OUT"
  misses "$2" "$3" "$4" "$5"
  exit 0
fi

if [ "${1:-}" = score ]; then
  [ $# -eq 4 ] || bench_die "usage: $0 score CALLS TRUTH REF"
  score "$2" "$3" "$4"
  exit 0
fi

# ---- timing ------------------------------------------------------------------

threads="${1:-8}"
runs="${2:-3}"
data="${DATA:-/tmp/benchdata}"
build="${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build-geno" "$BENCH_REPO/build")}"
ours="$build/src/driver/driver"
[ -x "$ours" ] || bench_die "driver not built (set BUILD)"
bench_need bcftools
bench_need tabix
bench_need samtools
bench_need /usr/bin/time "the time program is not installed"
bench_data "$data"
bench_workdir genotyper
outfile=$BENCH_WORK/ours.vcf.gz
peerfile=$BENCH_WORK/peer.vcf.gz

clean() { rm -f "$outfile" "$outfile.tbi" "$peerfile" "$BENCH_WORK"/part*.vcf.gz; }
BENCH_BEFORE_RUN=clean

# The slice's contig and length, for the N equal regions of bcftools.
contig=$(cut -f1 "$data/ref.fa.fai" | head -n1)
length=$(cut -f2 "$data/ref.fa.fai" | head -n1)

# peer N: bcftools in N parallel jobs over equal regions (one job for N = 1).
peer_script() {
  local n=$1 i a b step
  if [ "$n" -le 1 ]; then
    echo "bcftools mpileup -f '$data/ref.fa' -a AD,DP '$data/sample.bam' 2>/dev/null | bcftools call -mv -Oz -o '$peerfile'"
    return
  fi
  step=$(((length + n - 1) / n))
  for ((i = 0; i < n; i++)); do
    a=$((i * step + 1))
    b=$(((i + 1) * step))
    [ "$b" -gt "$length" ] && b=$length
    echo "bcftools mpileup -r '$contig:$a-$b' -f '$data/ref.fa' -a AD,DP '$data/sample.bam' 2>/dev/null | bcftools call -mv -Oz -o '$BENCH_WORK/part$i.vcf.gz' &"
  done
  echo "wait"
  echo "bcftools concat -Oz -o '$peerfile' $(for ((i = 0; i < n; i++)); do printf "'%s' " "$BENCH_WORK/part$i.vcf.gz"; done)"
}

# mem COMMAND...: "largest/total" peak resident MB over the command's
# processes (total: the sum of every process's own peak).
mem() {
  clean
  /usr/bin/time -v -o "$BENCH_WORK/time.txt" "$@" >/dev/null 2>&1
  awk '/Maximum resident set size/ { printf "%.0f", $NF / 1024 }' "$BENCH_WORK/time.txt"
}
peer_mem() {
  local script=$1
  clean
  # Each process of the pipeline timed on its own.
  local timed=${script//bcftools /\/usr\/bin\/time -f %M -a -o $BENCH_WORK\/rss.txt bcftools }
  rm -f "$BENCH_WORK/rss.txt"
  sh -c "$timed" >/dev/null 2>&1
  awk '$1 ~ /^[0-9]+$/ { if ($1 > m) m = $1; s += $1 } END { printf "%.0f/%.0f", m / 1024, s / 1024 }' \
    "$BENCH_WORK/rss.txt"
}

echo "bam: $data/sample.bam ($(bench_size "$data/sample.bam")), runs: $runs, load: $(bench_load)"
printf "%-4s %9s %8s %12s %9s %9s %14s\n" t "ours(s)" ratio "bcftools(s)" "records" "ours(MB)" "bcftools(MB)"
for n in 1 "$threads"; do
  ourcmd=("$ours" -r "$data/ref.fa" -i "$data/sample.bam" -t "$n" --algo Genotyper --var_type both "$outfile")
  bench_best "$runs" "${ourcmd[@]}"
  o=$BEST_T
  records=$(bcftools index -n "$outfile")
  script=$(peer_script "$n")
  bench_best "$runs" sh -c "$script"
  b=$BEST_T
  printf "%-4s %9s %8.2f %12s %9s %9s %14s\n" "$n" "$o" "$(bench_div "$o" "$b")" "$b" "$records" \
    "$(mem "${ourcmd[@]}")" "$(peer_mem "$script")"
done
lookup=$("$ours" -r "$data/ref.fa" -i "$data/sample.bam" -t "$threads" --algo Genotyper --var_type both \
  "$outfile" 2>&1 | awk '/^init_lookup:/ { print $(NF - 1) }')
echo "init_lookup: ${lookup}s real"

truth=$data/sample.truth.vcf
if [ -r "$truth" ]; then
  sh -c "$(peer_script 1)" 2>/dev/null
  echo "ours against $truth:"
  score "$outfile" "$truth" "$data/ref.fa"
  echo "bcftools against $truth:"
  score "$peerfile" "$truth" "$data/ref.fa"
fi
