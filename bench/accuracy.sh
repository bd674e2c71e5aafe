#!/usr/bin/env bash
# Accuracy of the germline callers on bench data sets: the Genotyper
# (`--var_type both`), the Haplotyper, `bcftools mpileup -f | bcftools call
# -mv` and freebayes, each scored against the set's truth VCF with
# `bench/genotyper.sh score`. Prints precision, recall and F1 of SNPs and of
# indels side by side, one line per caller and data set (all records).
#
#   bench/accuracy.sh DATA_DIR...
#
# A data directory holds ref.fa, sample.bam and sample.truth.vcf, as
# /work/shared/data/make-bench-data.sh makes them (10x and 30x sets, say).
#
# Environment: BUILD (build directory holding src/driver/driver), THREADS
# (our -t, default 3), JOBS (freebayes and bcftools region jobs at a time,
# default 3), CALLERS (a subset of "genotyper haplotyper bcftools
# freebayes"), WORK (where the call sets go, default DATA_DIR/accuracy; the
# peers' call sets found there are reused, ours are always made anew),
# EXTRA (more options for our two callers).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=accuracy

[ $# -ge 1 ] || bench_die "usage: $0 DATA_DIR..."
threads="${THREADS:-3}"
jobs="${JOBS:-3}"
callers="${CALLERS:-genotyper haplotyper bcftools freebayes}"
build="${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build")}"
ours="$build/src/driver/driver"
[ -x "$ours" ] || bench_die "driver not built (set BUILD)"
bench_need bcftools
bench_need tabix
bench_need bgzip
scorer="$(dirname "$0")/genotyper.sh"

# peer TOOL DATA OUT: the peer over JOBS equal regions, JOBS at a time,
# joined in order.
peer() {
  local tool=$1 data=$2 out=$3 contig length step i a b parts=()
  contig=$(cut -f1 "$data/ref.fa.fai" | head -n1)
  length=$(cut -f2 "$data/ref.fa.fai" | head -n1)
  step=$(((length + jobs - 1) / jobs))
  for ((i = 0; i < jobs; i++)); do
    a=$((i * step + 1))
    b=$(((i + 1) * step))
    [ "$b" -gt "$length" ] && b=$length
    parts+=("$out.part$i.vcf.gz")
    if [ "$tool" = bcftools ]; then
      bcftools mpileup -r "$contig:$a-$b" -f "$data/ref.fa" -a AD,DP "$data/sample.bam" 2>/dev/null |
        bcftools call -mv -Oz -o "$out.part$i.vcf.gz" 2>/dev/null &
    else
      # freebayes regions are 0-based, end exclusive.
      freebayes -f "$data/ref.fa" -r "$contig:$((a - 1))-$b" "$data/sample.bam" | bgzip >"$out.part$i.vcf.gz" &
    fi
  done
  wait
  bcftools concat -Oz -o "$out.tmp.vcf.gz" "${parts[@]}" 2>/dev/null
  rm -f "${parts[@]}"
  mv "$out.tmp.vcf.gz" "$out"
}

# calls CALLER DATA OUT: one call set.
calls() {
  local who=$1 data=$2 out=$3
  case $who in
    genotyper)
      # shellcheck disable=SC2086  # EXTRA is a list of words
      "$ours" -r "$data/ref.fa" -i "$data/sample.bam" -t "$threads" --algo Genotyper --var_type both \
        ${EXTRA:-} "$out" 2>/dev/null
      ;;
    haplotyper)
      # shellcheck disable=SC2086
      "$ours" -r "$data/ref.fa" -i "$data/sample.bam" -t "$threads" --algo Haplotyper ${EXTRA:-} \
        "$out" 2>/dev/null
      ;;
    bcftools | freebayes)
      [ -s "$out" ] && return 0
      bench_need "$who"
      peer "$who" "$data" "$out"
      ;;
    *) bench_die "unknown caller $who" ;;
  esac
}

printf "%-28s %-11s | %7s %7s %7s | %7s %7s %7s\n" data caller "snp P" "snp R" "snp F1" "ind P" "ind R" "ind F1"
for data in "$@"; do
  for f in ref.fa ref.fa.fai sample.bam sample.truth.vcf; do bench_readable "$data/$f"; done
  work="${WORK:-$data/accuracy}"
  mkdir -p "$work"
  for who in $callers; do
    out="$work/$who.vcf.gz"
    calls "$who" "$data" "$out"
    "$scorer" score "$out" "$data/sample.truth.vcf" "$data/ref.fa" >"$work/$who.score"
    awk -v d="$data" -v w="$who" '
      $2 == ">=0" { p[$1] = $6; r[$1] = $7; f[$1] = $8 }
      END { printf "%-28s %-11s | %7s %7s %7s | %7s %7s %7s\n", d, w,
              p["snps"], r["snps"], f["snps"], p["indels"], r["indels"], f["indels"] }' "$work/$who.score"
  done
done
