#!/bin/bash
# Builds the read-phasing fixture in DIR (made afresh by the tests that use
# it; nothing here depends on the clock):
#   ref.fa            two random contigs (chr1 30,000 bases, chr2 20,000)
#   phased.vcf.gz     48 heterozygous SNVs in three phase sets, written by
#                     hand from a fixed table, bgzipped and tabix-indexed
#   reads.bam         pairs simulated from each haplotype alone (dwgsim, no
#                     mutations of its own) and aligned with bwa; every read
#                     name starts with h1_ or h2_, its haplotype of origin
# In the VCF the first GT allele is the allele of haplotype 1.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"

/usr/bin/python3 - <<'PY'
import random
rng = random.Random(1109)
contigs = [("chr1", 30000), ("chr2", 20000)]
seqs = {n: [rng.choice("ACGT") for _ in range(l)] for n, l in contigs}
# Phase sets: chr1 [2000, 14000) PS 2001, chr1 [16000, 28000) PS 16001,
# chr2 [2000, 18000) PS 2001; 16 SNVs each, about 700 bases apart.
sets = [("chr1", 2000, 2001), ("chr1", 16000, 16001), ("chr2", 2000, 2001)]
snvs = []
for contig, start, ps in sets:
    for k in range(16):
        pos = start + 150 + k * 700 + rng.randrange(0, 200)  # 0-based
        ref = seqs[contig][pos]
        alt = rng.choice([b for b in "ACGT" if b != ref])
        gt = rng.choice(["0|1", "1|0"])
        snvs.append((contig, pos, ref, alt, gt, ps))
haps = [{n: list(s) for n, s in seqs.items()} for _ in range(2)]
for contig, pos, ref, alt, gt, ps in snvs:
    for h in range(2):
        if gt.split("|")[h] == "1":
            haps[h][contig][pos] = alt

def write_fa(path, table):
    with open(path, "w") as f:
        for n, _ in contigs:
            f.write(">%s\n" % n)
            s = "".join(table[n])
            for i in range(0, len(s), 60):
                f.write(s[i:i + 60] + "\n")

write_fa("ref.fa", seqs)
write_fa("hap1.fa", haps[0])
write_fa("hap2.fa", haps[1])
with open("phased.vcf", "w") as f:
    f.write("##fileformat=VCFv4.2\n")
    for n, l in contigs:
        f.write("##contig=<ID=%s,length=%d>\n" % (n, l))
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    f.write('##FORMAT=<ID=PS,Number=1,Type=Integer,Description="Phase set">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample\n")
    for contig, pos, ref, alt, gt, ps in snvs:
        f.write("%s\t%d\t.\t%s\t%s\t50\tPASS\t.\tGT:PS\t%s:%d\n" % (contig, pos + 1, ref, alt, gt, ps))
PY

bgzip -f phased.vcf
tabix -f -p vcf phased.vcf.gz
samtools faidx ref.fa

for h in 1 2; do
    samtools faidx "hap$h.fa"
    dwgsim -z $((h * 17)) -N 2500 -1 100 -2 100 -d 350 -s 30 -e 0.002 -E 0.002 -r 0 -R 0 -y 0 -o 1 \
        -P "h${h}_" "hap$h.fa" "sim$h" >/dev/null 2>&1
done
cat sim1.bwa.read1.fastq* sim2.bwa.read1.fastq* >r1.fq 2>/dev/null || true
cat sim1.bwa.read2.fastq* sim2.bwa.read2.fastq* >r2.fq 2>/dev/null || true
# dwgsim may compress its output.
for f in r1.fq r2.fq; do
    if gzip -t "$f" 2>/dev/null; then gzip -dc "$f" >"$f.tmp" && mv "$f.tmp" "$f"; fi
done
bwa index ref.fa >/dev/null 2>&1
bwa mem -t 2 -R '@RG\tID:grp\tSM:sample' ref.fa r1.fq r2.fq 2>/dev/null | samtools sort -o reads.bam - 2>/dev/null
samtools index reads.bam
rm -f sim1* sim2* hap1.fa* hap2.fa* r1.fq r2.fq ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa
