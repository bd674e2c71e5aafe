#!/usr/bin/python3
"""Writes the Haplotyper's synthetic end-to-end fixture into this directory.

ref.fa (+ .fai): two random contigs, chrA (4,000 bases) and chrB (2,500).
sample.bam (+ .bai): 2 x 100-base read pairs (insert about 300) of two
  diploid samples, S1 and S2 (read groups g1 and g2), about 30x per sample,
  drawn from each sample's two haplotypes with 0.3% sequencing errors
  (qualities 30, a few 12), aligned with bwa mem.
truth.vcf: the planted SNVs, insertions and deletions, left-aligned, with
  each sample's genotype; some lie close together so that one active region
  holds several of them.

Deterministic: the same files every run (seeded generator; bwa is run with
one thread).
Usage: tests/data/haplotyper/make-fixtures.py   (needs bwa, samtools)
"""
import os
import random
import subprocess
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(3601)

contigs = [("chrA", 4000), ("chrB", 2500)]
ref = {n: "".join(rng.choice("ACGT") for _ in range(k)) for n, k in contigs}

# (contig, 1-based POS, kind, length, GT of S1, GT of S2). SNV: length 1;
# INS: bases inserted after POS; DEL: bases deleted after POS.
plan = [
    ("chrA", 400, "SNV", 1, (0, 1), (1, 1)),
    ("chrA", 700, "SNV", 1, (1, 1), (0, 1)),
    ("chrA", 1000, "DEL", 2, (0, 1), (0, 1)),
    ("chrA", 1012, "SNV", 1, (0, 1), (0, 0)),
    ("chrA", 1500, "INS", 3, (0, 1), (1, 1)),
    ("chrA", 2000, "DEL", 5, (1, 1), (0, 0)),
    ("chrA", 2500, "SNV", 1, (0, 0), (0, 1)),
    ("chrA", 2508, "INS", 1, (0, 0), (0, 1)),
    ("chrA", 3000, "SNV", 1, (0, 1), (0, 1)),
    ("chrA", 3400, "INS", 6, (0, 1), (0, 0)),
    ("chrB", 600, "SNV", 1, (1, 1), (1, 1)),
    ("chrB", 1100, "DEL", 1, (0, 1), (1, 1)),
    ("chrB", 1700, "SNV", 1, (0, 1), (0, 1)),
]


def other(b):
    return rng.choice([x for x in "ACGT" if x != b])


# The plan's alleles against the reference; insertions draw new bases that
# differ from the reference bases on both sides, so that their place is
# unique (the truth is then left-aligned as written).
variants = []
for contig, pos, kind, n, g1, g2 in plan:
    seq = ref[contig]
    p = pos - 1
    if kind == "SNV":
        r, a = seq[p], other(seq[p])
    elif kind == "INS":
        ins = ""
        while len(ins) < n:
            b = rng.choice("ACGT")
            if (not ins and b == seq[p + 1]) or (len(ins) == n - 1 and b == seq[p]):
                continue
            ins += b
        r, a = seq[p], seq[p] + ins
    else:
        # A deletion whose first deleted base differs from the base after
        # the deletion stays where it is under left-alignment only when the
        # anchor differs from the last deleted base.
        while seq[p] == seq[p + n] or seq[p + 1] == seq[p + n + 1]:
            p += 1
        r, a = seq[p:p + n + 1], seq[p]
    variants.append((contig, p + 1, r, a, g1, g2))


def haplotype(contig, sample, h):
    """The sequence of one haplotype of a sample."""
    seq = ref[contig]
    out, i = [], 0
    for c, pos, r, a, g1, g2 in variants:
        if c != contig:
            continue
        gt = g1 if sample == 0 else g2
        if gt[h] == 0:
            continue
        p = pos - 1
        out.append(seq[i:p])
        out.append(a)
        i = p + len(r)
    out.append(seq[i:])
    return "".join(out)


def revcomp(s):
    return s[::-1].translate(str.maketrans("ACGT", "TGCA"))


def reads(sample, fq1, fq2):
    k = 0
    for contig, _ in contigs:
        for h in (0, 1):
            hap = haplotype(contig, sample, h)
            pairs = len(hap) * 15 // 200  # 15x per haplotype
            for _ in range(pairs):
                ins = max(220, min(380, int(rng.gauss(300, 30))))
                if ins > len(hap):
                    continue
                s = rng.randrange(0, len(hap) - ins + 1)
                frag = hap[s:s + ins]
                r1, r2 = frag[:100], revcomp(frag[-100:])
                name = "S%d_%s_%d" % (sample + 1, contig, k)
                k += 1
                for fq, seq in ((fq1, r1), (fq2, r2)):
                    bases, quals = [], []
                    for b in seq:
                        q = 12 if rng.random() < 0.03 else 30
                        if rng.random() < 0.003:
                            b = other(b)
                        bases.append(b)
                        quals.append(chr(q + 33))
                    fq.write("@%s\n%s\n+\n%s\n" % (name, "".join(bases), "".join(quals)))


def main():
    with open(os.path.join(here, "ref.fa"), "w") as fa:
        for name, _ in contigs:
            fa.write(">%s\n" % name)
            s = ref[name]
            for i in range(0, len(s), 60):
                fa.write(s[i:i + 60] + "\n")
    subprocess.run(["samtools", "faidx", os.path.join(here, "ref.fa")], check=True)
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["bwa", "index", "-p", os.path.join(tmp, "ref"), os.path.join(here, "ref.fa")],
                       check=True, stderr=subprocess.DEVNULL)
        sams = []
        for sample in (0, 1):
            f1, f2 = os.path.join(tmp, "r1_%d.fq" % sample), os.path.join(tmp, "r2_%d.fq" % sample)
            with open(f1, "w") as fq1, open(f2, "w") as fq2:
                reads(sample, fq1, fq2)
            sam = os.path.join(tmp, "s%d.sam" % sample)
            rg = "@RG\\tID:g%d\\tSM:S%d\\tPL:ILLUMINA\\tLB:lib%d" % (sample + 1, sample + 1, sample + 1)
            with open(sam, "w") as out:
                subprocess.run(["bwa", "mem", "-t", "1", "-R", rg, os.path.join(tmp, "ref"), f1, f2],
                               check=True, stdout=out, stderr=subprocess.DEVNULL)
            sams.append(sam)
        merged = os.path.join(tmp, "merged.bam")
        subprocess.run(["samtools", "merge", "-f", "--no-PG", "-o", merged] + sams, check=True)
        subprocess.run(["samtools", "sort", "--no-PG", "-o", os.path.join(here, "sample.bam"), merged],
                       check=True)
    subprocess.run(["samtools", "index", os.path.join(here, "sample.bam")], check=True)
    with open(os.path.join(here, "truth.vcf"), "w") as v:
        v.write("##fileformat=VCFv4.2\n")
        for name, n in contigs:
            v.write("##contig=<ID=%s,length=%d>\n" % (name, n))
        v.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        v.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n")
        for c, pos, r, a, g1, g2 in variants:
            v.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT\t%d/%d\t%d/%d\n" % (c, pos, r, a, g1[0], g1[1], g2[0], g2[1]))


main()
