#!/usr/bin/env bash
# Reading speed of the VCF region reader: vcfquery --scan reads every contig
# in 1,000-base windows through one VCFCache clone per thread, beside
# `bcftools view --threads N -Ou -o /dev/null` on the same file; and 10,000
# sorted random 1 kb regions (vcfquery -R) beside `bcftools view -H -R`.
# Prints the best of a few runs, our time divided by theirs (below 1.0 means
# we are faster) and the peak memory of each program.
#
#   bench/vcfread.sh [threads] [runs]
#
# Files, made in DATA (default /tmp/benchdata) when missing:
#   allsites.vcf.gz  all-sites calls over the bench data set (about 10 M
#                    records): bcftools mpileup | bcftools call -m on 8
#                    slices in parallel, joined with bcftools concat --naive
#   wide.vcf.gz      500 k records x 300 samples: shapeit4-example's
#                    reference.vcf.gz (installed if missing) tiled 20 times
#                    along chromosome 20 (POS + k x 3,000,000)
# Environment: BUILD (build directory holding tests/tools/vcfquery), DATA.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=vcfread

threads="${1:-8}"
runs="${2:-3}"
data="${DATA:-/tmp/benchdata}"
build="${BUILD:-$(bench_first_build tests/tools/vcfquery "$BENCH_REPO/build-vcf" "$BENCH_REPO/build")}"
ours="$build/tests/tools/vcfquery"
[ -x "$ours" ] || bench_die "vcfquery not built (set BUILD)"
bench_need bcftools
bench_need tabix
bench_need bgzip
bench_need /usr/bin/time "the time program is not installed"
bench_workdir vcfread

allsites=$data/allsites.vcf.gz
if [ ! -s "$allsites.tbi" ]; then
  bench_data "$data"
  len=$(cut -f2 "$data/ref.fa.fai" | head -1)
  contig=$(cut -f1 "$data/ref.fa.fai" | head -1)
  slice=$(((len + 7) / 8))
  for i in 0 1 2 3 4 5 6 7; do
    beg=$((i * slice + 1)) end=$(((i + 1) * slice))
    [ "$end" -le "$len" ] || end=$len
    (bcftools mpileup -a AD,DP -f "$data/ref.fa" -r "$contig:$beg-$end" "$data/sample.bam" -Ou 2>/dev/null \
      | bcftools call -m -Oz -o "$BENCH_WORK/part$i.vcf.gz" 2>/dev/null) &
  done
  wait
  bcftools concat --naive -Oz -o "$allsites" "$BENCH_WORK"/part{0..7}.vcf.gz
  tabix -f -p vcf "$allsites"
fi

wide=$data/wide.vcf.gz
if [ ! -s "$wide.tbi" ]; then
  ref=/usr/share/doc/shapeit4/examples/test/reference.vcf.gz
  if [ ! -r "$ref" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq shapeit4-example >/dev/null 2>&1 \
      || { apt-get update -qq && apt-get install -y -qq shapeit4-example >/dev/null; }
  fi
  bench_readable "$ref"
  {
    bcftools view -h "$ref"
    bcftools view -H "$ref" > "$BENCH_WORK/body.vcf"
    for k in $(seq 0 19); do
      awk -v k="$k" 'BEGIN { OFS = "\t" } { $2 = $2 + k * 3000000; print }' "$BENCH_WORK/body.vcf"
    done
  } | bgzip -@ "$threads" > "$wide"
  tabix -f -p vcf "$wide"
fi

# peak FILE: the peak resident memory in MB that /usr/bin/time wrote to FILE.
peak() {
  awk '/Maximum resident set size/ { printf "%.0f", $NF / 1024 }' "$1"
}

# mem COMMAND...: runs COMMAND once under /usr/bin/time; prints its peak MB.
mem() {
  /usr/bin/time -v -o "$BENCH_WORK/time.txt" "$@" >/dev/null 2>&1
  peak "$BENCH_WORK/time.txt"
}

echo "threads: $threads, runs: $runs, load: $(bench_load)"
printf "%-12s %-8s %10s %12s %8s %10s %12s\n" file mode "ours(s)" "bcftools(s)" ratio "ours(MB)" "bcftools(MB)"
for f in "$allsites" "$wide"; do
  name=$(basename "$f" .vcf.gz)
  records=$(bcftools index -n "$f")
  for n in 1 "$threads"; do
    bench_best "$runs" "$ours" --scan -t "$n" "$f"; o=$BEST_T; got=$LAST_OUT
    [ "$got" = "total	$records" ] || bench_die "$name: scan read '$got', the index counts $records"
    bench_best "$runs" bcftools view --threads "$n" -Ou -o /dev/null "$f"; b=$BEST_T
    printf "%-12s %-8s %10s %12s %8.2f %10s %12s\n" "$name" "scan-t$n" "$o" "$b" "$(bench_div "$o" "$b")" \
      "$(mem "$ours" --scan -t "$n" "$f")" "$(mem bcftools view --threads "$n" -Ou -o /dev/null "$f")"
  done
  # 10,000 sorted random 1 kb regions within the records' extent.
  contig=$(bcftools index -s "$f" | head -1 | cut -f1)
  first=$( (bcftools view -H "$f" 2>/dev/null || true) | head -1 | cut -f2)
  last=$(bcftools index -s "$f" | head -1 | cut -f2)
  [ "$last" != "." ] || last=$(bgzip -dc "$f" | tail -1 | cut -f2)
  awk -v c="$contig" -v a="$first" -v b="$last" 'BEGIN {
        srand(7); for (i = 0; i < 10000; i++) print int(a + rand() * (b - a)) }' \
    | sort -n | awk -v c="$contig" '{ print c "\t" $1 - 1 "\t" $1 + 999 > "'"$BENCH_WORK"'/regions.bed";
                                       print c ":" $1 "-" $1 + 999 > "'"$BENCH_WORK"'/regions.txt" }'
  bench_best "$runs" sh -c "'$ours' -R '$BENCH_WORK/regions.txt' '$f' | wc -l"; o=$BEST_T
  bench_best "$runs" sh -c "bcftools view -H -R '$BENCH_WORK/regions.bed' '$f' | wc -l"; b=$BEST_T
  printf "%-12s %-8s %10s %12s %8.2f %10s %12s\n" "$name" "regions" "$o" "$b" "$(bench_div "$o" "$b")" \
    "$(mem "$ours" -R "$BENCH_WORK/regions.txt" "$f")" "$(mem bcftools view -H -R "$BENCH_WORK/regions.bed" "$f")"
done
