#!/usr/bin/env bash
# Read phasing cost: the read path end to end (ReadWriter) with and without
#   --read_filter PhasedReadFilter,phased_vcf=PHASED.vcf.gz,phase_select=tag
# which assigns every read to a haplotype of the phased heterozygous variants
# and tags the assigned ones with PS and HP. The phased VCF is made from the
# bench data's truth VCF: its INFO pl (1: first haplotype, 2: second, 3:
# both) becomes GT 1|0, 0|1 or 1|1, with one phase set per contig (the
# position of its first record); records without pl are left out.
# Times both runs at 1 thread and at all threads, prints reads per second and
# the ratio phased/plain (goal: under 1.5 at equal threads).
#
# Usage: bench/phasing.sh [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build]
# DATA_DIR holds ref.fa (+.fai), sample.bam (+.bai) and sample.truth.vcf;
# when it holds no sample.bam, it is built by
# /work/shared/data/make-bench-data.sh. Settings: LEVEL (compression,
# default 6), RUNS (best of, default 1). Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=phasing

data=${1:-/tmp/benchdata}
build=$(bench_in_repo "${2:-build}")
driver=$build/src/driver/driver
level=${LEVEL:-6}
runs=${RUNS:-1}

bench_data "$data"
[ -x "$driver" ] || bench_die "$driver is not built (make build BUILD_DIR=...)"
bench_readable "$data/sample.truth.vcf"
bench_need samtools
bench_need bgzip
bench_need tabix

bench_workdir phasing
work=$BENCH_WORK
mkdir -p "$work/tmp"
all=$(nproc)

# The phased VCF, for the first sample of the BAM's read groups.
sample=$(samtools view -H "$data/sample.bam" | awk -F'\t' '
  $1 == "@RG" { for (i = 2; i <= NF; i++) if ($i ~ /^SM:/) { print substr($i, 4); exit } }')
[ -n "$sample" ] || sample=sample
phased=$work/phased.vcf.gz
awk -F'\t' -v OFS='\t' -v sample="$sample" '
  /^##/ { print; next }
  /^#CHROM/ {
    print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"
    print "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set\">"
    print $1, $2, $3, $4, $5, $6, $7, $8, "FORMAT", sample
    next
  }
  {
    pl = ""
    n = split($8, info, ";")
    for (i = 1; i <= n; i++) if (info[i] ~ /^pl=/) pl = substr(info[i], 4)
    if (pl == 1) gt = "1|0"; else if (pl == 2) gt = "0|1"; else if (pl == 3) gt = "1|1"; else next
    if (!($1 in ps)) ps[$1] = $2
    print $1, $2, $3, $4, $5, $6, $7, $8, "GT:PS", gt ":" ps[$1]
  }' "$data/sample.truth.vcf" | bgzip -c >"$phased"
tabix -p vcf "$phased"
variants=$(bgzip -dc "$phased" | grep -vc '^#')

records=$(samtools view -c -@ "$all" "$data/sample.bam")
echo "phasing: $data/sample.bam, $records records, $(bench_size "$data/sample.bam");" \
  "$variants phased variants for sample $sample; compression level $level; best of $runs"
echo "phasing: load average $(bench_load) on $all cores"

plain() {
  "$driver" -t "$1" -r "$data/ref.fa" -i "$data/sample.bam" --temp_dir "$work/tmp" \
    --algo ReadWriter --bam_compression "$level" "$work/plain.bam"
}
phasing() {
  "$driver" -t "$1" -r "$data/ref.fa" -i "$data/sample.bam" --temp_dir "$work/tmp" \
    --read_filter "PhasedReadFilter,phased_vcf=$phased,phase_select=tag" \
    --algo ReadWriter --bam_compression "$level" "$work/phased.bam"
}
# Every run must succeed: bench_best drops standard error, so the failure
# shows through the missing output.
check() {
  [ -s "$work/$1.bam" ] || bench_die "$1 run wrote no $work/$1.bam (run it by hand to see why)"
  bench_count_is "$work/$1.bam" "$records" "$1 run wrote"
}
clean() { rm -f "$work"/plain.bam* "$work"/phased.bam* "$work"/plain.bai "$work"/phased.bai; }
BENCH_BEFORE_RUN=clean

printf '%-8s %10s %10s %14s %14s %14s\n' threads plain_s phased_s plain_reads/s phased_reads/s phased/plain
goals=""
for n in $(printf '%s\n' 1 "$all" | awk '!seen[$0]++'); do
  bench_best "$runs" plain "$n"
  check plain
  plain_s=$BEST_RAW
  bench_best "$runs" phasing "$n"
  check phased
  phased_s=$BEST_RAW
  if [ "$n" = 1 ]; then
    tagged=$(samtools view -c -@ "$all" -d HP "$work/phased.bam")
    echo "phasing: reads tagged with HP: $tagged of $records" >&2
  fi
  awk -v n="$n" -v p="$plain_s" -v q="$phased_s" -v r="$records" \
    'BEGIN { printf "%-8s %10.2f %10.2f %14.0f %14.0f %14.2f\n", n, p, q, r / p, r / q, q / p }'
  goals+=$(awk -v n="$n" -v p="$plain_s" -v q="$phased_s" \
    'BEGIN { printf " %s thread%s: %.2f (%s);", n, (n == 1 ? "" : "s"), q / p, (q < 1.5 * p ? "met" : "missed") }')
done
echo "phasing: goal phased/plain < 1.50 at equal threads; got${goals%;}"
echo "phasing: load average after the runs $(bench_load)"
