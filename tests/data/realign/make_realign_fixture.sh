#!/bin/sh
# A small realignment fixture in DIR: a random 60 kb reference, pairs of
# 100 bases simulated by dwgsim with indels planted, aligned by bwa mem
# (reads.bam, sorted and indexed), and the planted variants (truth.vcf.gz,
# indexed). Usage: make_realign_fixture.sh DIR [PAIRS]
set -e
d=$1
pairs=${2:-12000}
cd "$d"
/usr/bin/python3 - <<'PY'
import random
r = random.Random(51)
seq = "".join(r.choice("ACGT") for _ in range(60000))
with open("ref.fa", "w") as f:
    f.write(">chr1\n")
    for i in range(0, len(seq), 60):
        f.write(seq[i:i + 60] + "\n")
PY
samtools faidx ref.fa
bwa index ref.fa 2>/dev/null
dwgsim -z 7 -N "$pairs" -1 100 -2 100 -d 300 -s 30 -r 0.004 -R 0.5 -X 0.5 -e 0.005 -E 0.005 -y 0 ref.fa sim >/dev/null 2>&1
bwa mem -t 2 -R '@RG\tID:rg1\tSM:s1\tPL:ILLUMINA' ref.fa sim.bwa.read1.fastq.gz sim.bwa.read2.fastq.gz 2>/dev/null |
  samtools sort -o reads.bam - 2>/dev/null
samtools index reads.bam
grep -v '^##contig' sim.mutations.vcf | sed 's/^##fileformat=VCFv4.1/##fileformat=VCFv4.1\n##contig=<ID=chr1,length=60000>/' |
  bcftools sort -Oz -o truth.vcf.gz 2>/dev/null
tabix -f -p vcf truth.vcf.gz
