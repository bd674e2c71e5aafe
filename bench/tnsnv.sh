#!/usr/bin/env bash
# TNsnv on the somatic bench set beside
# `bcftools mpileup -f ref.fa -a AD,DP tumor.bam normal.bam | bcftools call -mv`
# and freebayes, at 1 thread and at N (bcftools as N region jobs joined with
# `bcftools concat`; freebayes as one job). Prints the best wall time of a few
# runs, our time divided by bcftools' (below 1.0 means we are faster), peak
# memory, and the PASS calls scored by bench/score-somatic.sh beside the
# freebayes calls (--pooled-continuous --min-alternate-fraction 0.03, sites
# without normal ALT reads).
#
#   bench/tnsnv.sh [threads=8] [runs=3]
#
# Environment: BUILD (build directory holding src/driver/driver), DATA
# (default /tmp/somaticdata, made by bench/make-somatic-data.sh DATA 1).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=tnsnv
threads="${1:-8}"
runs="${2:-3}"
data="${DATA:-/tmp/somaticdata}"
build="${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build")}"
ours="$build/src/driver/driver"
[ -x "$ours" ] || bench_die "driver not built (set BUILD)"
for t in bcftools tabix samtools freebayes; do bench_need $t; done
bench_need /usr/bin/time "the time program is not installed"
[ -s "$data/tumor.bam" ] || "$(dirname "$0")/make-somatic-data.sh" "$data" 1
bench_workdir tnsnv
out=$BENCH_WORK/ours.vcf.gz
peer=$BENCH_WORK/peer.vcf.gz
contig=$(cut -f1 "$data/ref.fa.fai" | head -n1)
length=$(cut -f2 "$data/ref.fa.fai" | head -n1)
bams="'$data/tumor.bam' '$data/normal.bam'"

peer_script() {
  local n=$1 i a b step
  if [ "$n" -le 1 ]; then
    echo "bcftools mpileup -f '$data/ref.fa' -a AD,DP $bams 2>/dev/null | bcftools call -mv -Oz -o '$peer'"
    return
  fi
  step=$(((length + n - 1) / n))
  for ((i = 0; i < n; i++)); do
    a=$((i * step + 1))
    b=$(((i + 1) * step))
    [ "$b" -gt "$length" ] && b=$length
    echo "bcftools mpileup -r '$contig:$a-$b' -f '$data/ref.fa' -a AD,DP $bams 2>/dev/null | bcftools call -mv -Oz -o '$BENCH_WORK/part$i.vcf.gz' &"
  done
  echo "wait"
  echo "bcftools concat -Oz -o '$peer' $(for ((i = 0; i < n; i++)); do printf "'%s' " "$BENCH_WORK/part$i.vcf.gz"; done)"
}
mem() {
  /usr/bin/time -v -o "$BENCH_WORK/time.txt" "$@" >/dev/null 2>&1
  awk '/Maximum resident set size/ { printf "%.0f", $NF / 1024 }' "$BENCH_WORK/time.txt"
}

echo "tumor: $data/tumor.bam ($(bench_size "$data/tumor.bam")), normal: $data/normal.bam, runs: $runs, load: $(bench_load)"
printf "%-4s %9s %8s %12s %9s %9s\n" t "ours(s)" ratio "bcftools(s)" "records" "ours(MB)"
for n in 1 "$threads"; do
  cmd=("$ours" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" -t "$n" --algo TNsnv
    --tumor_sample TUMOR --normal_sample NORMAL --dbsnp "$data/dbsnp.vcf.gz" "$out")
  bench_best "$runs" "${cmd[@]}"
  o=$BEST_T
  records=$(bcftools view -H "$out" | wc -l)
  bench_best "$runs" sh -c "$(peer_script "$n")"
  b=$BEST_T
  printf "%-4s %9s %8.2f %12s %9s %9s\n" "$n" "$o" "$(bench_div "$o" "$b")" "$b" "$records" "$(mem "${cmd[@]}")"
done
bench_best 1 sh -c "freebayes -f '$data/ref.fa' --pooled-continuous --min-alternate-fraction 0.03 $bams > '$BENCH_WORK/fb.vcf'"
echo "freebayes (1 job): ${BEST_T}s"
# Freebayes somatic calls: sites whose normal shows no ALT read.
bcftools view -s NORMAL "$BENCH_WORK/fb.vcf" 2>/dev/null | bcftools query -f '%CHROM\t%POS\t[%AO]\n' |
  awk '$3 == 0 || $3 == "." { print $1 "\t" $2 }' >"$BENCH_WORK/fb.sites"
bcftools view -T "$BENCH_WORK/fb.sites" "$BENCH_WORK/fb.vcf" -Oz -o "$BENCH_WORK/fb.somatic.vcf.gz" 2>/dev/null
"$ours" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" -t "$threads" --algo TNsnv \
  --tumor_sample TUMOR --normal_sample NORMAL --dbsnp "$data/dbsnp.vcf.gz" "$out" >/dev/null 2>&1
echo "== ours"
"$(dirname "$0")/score-somatic.sh" "$out" "$data/somatic.truth.vcf.gz" "$data/ref.fa"
echo "== freebayes"
"$(dirname "$0")/score-somatic.sh" "$BENCH_WORK/fb.somatic.vcf.gz" "$data/somatic.truth.vcf.gz" "$data/ref.fa"
