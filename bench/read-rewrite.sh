#!/usr/bin/env bash
# Cost of the read-rewriting algorithms at 8 threads, each beside its peer,
# on the RNA set of bench/make-rna-data.sh:
#   RNASplitReadsAtJunction against ReadWriter copying the same BAM (there is
#   no packaged peer); goal: at most 1.5;
#   PolishSoftClip against the same ReadWriter copy; goal: at most 1.3;
#   EditCounterByTarget on 1,000 exon targets against samtools bedcov -c;
#   goal: below 1.0;
#   EditCounterByAllele against bcftools mpileup -a AD,DP run as 8 region
#   jobs at once; goal: below 1.0;
#   RepeatStat against the ReadWriter copy; goal: at most 2.0; its fitting
#   time (the "repeat_fit" timer) is printed apart.
# Prints wall times (best of RUNS, default 3) and the ratio.
#
# Usage: bench/read-rewrite.sh [DATA_DIR=/tmp/rnadata] [BUILD_DIR=build]
# Environment: THREADS (default 8), RUNS (default 3).
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=read-rewrite

data=${1:-/tmp/rnadata}
build=$(bench_in_repo "${2:-build}")
driver=$build/src/driver/driver
threads=${THREADS:-8}; runs=${RUNS:-3}
[ -x "$driver" ] || bench_die "$driver is not built"
[ -s "$data/rna.bam" ] || bash "$BENCH_REPO/bench/make-rna-data.sh" "$data"
bench_workdir read-rewrite
work=$BENCH_WORK
mkdir -p "$work/tmp"

# run_driver OUT ALGO_WORDS...: one driver run writing OUT; prints OUT's
# record count (so that bench_best sees every run agree).
run_driver() {
  local out=$1
  shift
  rm -f "$out" "$out.bai"
  "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/rna.bam" --temp_dir "$work/tmp" --algo "$@" "$out"
  samtools view -c "$out"
}

echo "read-rewrite: $data/rna.bam, $(samtools view -c "$data/rna.bam") records, $threads threads"
printf '%-28s %10s %10s %8s %8s\n' algorithm ours_s peer_s ratio goal
bench_best "$runs" run_driver "$work/copy.bam" ReadWriter
copy=$BEST_RAW
bench_best "$runs" run_driver "$work/split.bam" RNASplitReadsAtJunction --reassign_mapq 255:60
awk -v a="$BEST_RAW" -v b="$copy" 'BEGIN { printf "%-28s %10.3f %10.3f %8.2f %8s\n", "RNASplitReadsAtJunction", a, b, a / b, "1.5" }'
bench_best "$runs" run_driver "$work/polished.bam" PolishSoftClip
awk -v a="$BEST_RAW" -v b="$copy" 'BEGIN { printf "%-28s %10.3f %10.3f %8.2f %8s\n", "PolishSoftClip", a, b, a / b, "1.3" }'

# 1,000 named targets: exons of the gene model.
head -n 1000 "$data/genes.bed" | awk 'BEGIN { OFS = "\t" } { print $1, $2, $3, "E" NR }' > "$work/targets.bed"
count_targets() {
  "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/rna.bam" --algo EditCounterByTarget \
    --target_list "$work/targets.bed" "$work/edits.txt"
  wc -l < "$work/edits.txt"
}
bedcov() {
  samtools bedcov -c "$work/targets.bed" "$data/rna.bam" | wc -l
}
bench_best "$runs" count_targets
ours=$BEST_RAW
bench_best "$runs" bedcov
awk -v a="$ours" -v b="$BEST_RAW" 'BEGIN { printf "%-28s %10.3f %10.3f %8.2f %8s\n", "EditCounterByTarget", a, b, a / b, "<1.0" }'

count_alleles() {
  "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/rna.bam" --algo EditCounterByAllele "$work/edits.vcf.gz"
  bcftools view -H "$work/edits.vcf.gz" | wc -l
}
# The contig cut into 8 regions, one bcftools job each, all at once.
pileup_jobs() {
  local len step i from to
  len=$(head -n 1 "$data/ref.fa.fai" | cut -f2)
  step=$(( (len + 7) / 8 ))
  contig=$(head -n 1 "$data/ref.fa.fai" | cut -f1)
  for i in 0 1 2 3 4 5 6 7; do
    from=$(( i * step + 1 )); to=$(( (i + 1) * step ))
    bcftools mpileup -a AD,DP -f "$data/ref.fa" -r "$contig:$from-$to" -Ou "$data/rna.bam" 2>/dev/null \
      > "$work/pile.$i.bcf" &
  done
  wait
  cat "$work"/pile.*.bcf | wc -c
}
bench_best "$runs" count_alleles
ours=$BEST_RAW
bench_best 1 pileup_jobs
awk -v a="$ours" -v b="$BEST_RAW" 'BEGIN { printf "%-28s %10.3f %10.3f %8.2f %8s\n", "EditCounterByAllele", a, b, a / b, "<1.0" }'

repeat_stat() {
  "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/rna.bam" --algo RepeatStat --detail "$work/detail.txt" \
    "$work/model.txt" 2>"$work/repeat.err"
  wc -l < "$work/detail.txt"
}
bench_best "$runs" repeat_stat
awk -v a="$BEST_RAW" -v b="$copy" 'BEGIN { printf "%-28s %10.3f %10.3f %8.2f %8s\n", "RepeatStat", a, b, a / b, "2.0" }'
echo "read-rewrite: RepeatStat fitting: $(grep '^repeat_fit:' "$work/repeat.err" | awk '{print $8 " s"}'), $(wc -l < "$work/model.txt") model lines"
