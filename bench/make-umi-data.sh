#!/usr/bin/env bash
# Builds UMI benchmark data: panel targets on the chr20 slice of
# ../shared/data/make-bench-data.sh, families of UMI-tagged read pairs from
# tests/tools/simulate_umi.py (seeded), aligned with bwa mem -C (the FASTQ
# comments carry RX and MI into tags), mate fields fixed and sorted with
# samtools.
#
# Usage: make-umi-data.sh OUTDIR [TARGETS=40] [MOLECULES=2000 per target] [DUPLEX=0]
# Environment: BASE_MB (size of the reference slice, default 10), THREADS
# (default 3), SEED (default 57).
# Output in OUTDIR: ref.fa (+ indexes), umi.bam (+.bai), targets.bed,
# truth.tsv (per read: true UMI, read UMI, UMI errors), variants.bed,
# rates.txt. Re-running with the same arguments reuses what exists.
set -euo pipefail
out=${1:?usage: make-umi-data.sh OUTDIR [TARGETS] [MOLECULES] [DUPLEX]}
targets=${2:-40}; molecules=${3:-2000}; duplex=${4:-0}
threads=${THREADS:-3}; seed=${SEED:-57}; mb=${BASE_MB:-10}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
base_script=${BENCH_DATA_MAKER:-$here/../../shared/data/make-bench-data.sh}
[ -x "$base_script" ] || base_script=/work/shared/data/make-bench-data.sh
mkdir -p "$out"
# The reference slice only: coverage 1 keeps the base run short.
[ -s "$out/base/ref.fa.bwt" ] || "$base_script" "$out/base" "$mb" 1 "$threads" >/dev/null
for f in ref.fa ref.fa.fai ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa; do
  [ -e "$out/$f" ] || ln -s "base/$f" "$out/$f"
done
if [ ! -s "$out/r1.fq" ]; then
  extra=""; [ "$duplex" != 0 ] && extra="--duplex"
  /usr/bin/python3 "$repo/tests/tools/simulate_umi.py" fastq --ref "$out/ref.fa" --out "$out" \
    --targets "$targets" --molecules "$molecules" --seed "$seed" $extra
fi
if [ ! -s "$out/umi.bam" ]; then
  bwa mem -C -t "$threads" -R '@RG\tID:umi1\tSM:umi\tPL:ILLUMINA\tLB:lib1' "$out/ref.fa" "$out/r1.fq" "$out/r2.fq" 2>/dev/null \
    | samtools fixmate -m - - | samtools sort -@ "$threads" -m 1G -o "$out/umi.bam" -
  samtools index "$out/umi.bam"
fi
echo "UMI data in $out: $(samtools view -c "$out/umi.bam") reads, $(wc -l < "$out/targets.bed") targets"
