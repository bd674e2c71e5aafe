#!/bin/sh
# Long reads over a genome with planted SVs: make_longread_fixture.py's
# genome, pbsim CCS-model reads (fixed seed, 8 kb mean), minimap2 map-hifi
# with a read group, sorted and indexed.
# Usage: make_longread_fixture.sh OUTDIR [DEPTH=12] [SEED=7]
set -eu
out=$1; depth=${2:-12}; seed=${3:-7}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"; cd "$out"
python3 "$here/make_longread_fixture.py" . "$seed"
samtools faidx ref.fa
pbsim --prefix sim --data-type CCS --depth "$depth" --length-mean 8000 --length-sd 2000 \
  --length-min 2000 --length-max 20000 --model_qc /usr/share/pbsim/models/model_qc_ccs \
  --seed "$seed" sample.fa >/dev/null 2>&1
cat sim_*.fastq > reads.fq
rm -f sim_*
minimap2 -t 2 -ax map-hifi -R '@RG\tID:lr\tSM:sample' ref.fa reads.fq 2>/dev/null | samtools sort -o reads.bam - 2>/dev/null
samtools index reads.bam
rm -f reads.fq
