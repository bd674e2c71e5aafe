#!/usr/bin/python3
"""Writes the Haplotyper's phasing fixture into this directory.

phase.ref.fa (+ .fai): one random contig, chrP (1,500 bases).
phase.bam (+ .bai): one diploid sample P1, 120-base single reads, about 40x
  per haplotype, aligned as drawn (no aligner needed): haplotype 1 carries
  SNVs at 700 and 708 (in cis), haplotype 2 one at 704 (in trans to them),
  both one at 712 (homozygous); close enough for every k-mer of the
  assembly to link them. Qualities 30.
phase.truth.txt: "POS haplotype-1-allele|haplotype-2-allele" per site.

Deterministic (seeded generator). Usage: make-phasing-fixture.py (needs
samtools).
"""
import os
import random
import subprocess

here = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(4711)
L = 1500
ref = "".join(rng.choice("ACGT") for _ in range(L))


def other(b):
    return rng.choice([x for x in "ACGT" if x != b])


sites = {700: (1, 0), 704: (0, 1), 708: (1, 0), 712: (1, 1)}  # 1-based POS: (hap1, hap2)
alt = {p: other(ref[p - 1]) for p in sites}
haps = []
for h in range(2):
    s = list(ref)
    for p, gt in sites.items():
        if gt[h]:
            s[p - 1] = alt[p]
    haps.append("".join(s))

with open(os.path.join(here, "phase.ref.fa"), "w") as f:
    f.write(">chrP\n")
    for i in range(0, L, 60):
        f.write(ref[i:i + 60] + "\n")
subprocess.run(["samtools", "faidx", os.path.join(here, "phase.ref.fa")], check=True)

n = 120
lines = ["@HD\tVN:1.6\tSO:unsorted", "@SQ\tSN:chrP\tLN:%d" % L, "@RG\tID:g1\tSM:P1"]
k = 0
for h in range(2):
    for start in range(0, L - n + 1, 3):
        k += 1
        flag = 16 if k % 2 else 0
        seq = haps[h][start:start + n]
        lines.append("\t".join(["r%d_h%d" % (k, h + 1), str(flag), "chrP", str(start + 1), "60",
                                "%dM" % n, "*", "0", "0", seq, "?" * n, "RG:Z:g1"]))
sam = os.path.join(here, "phase.sam")
with open(sam, "w") as f:
    f.write("\n".join(lines) + "\n")
bam = os.path.join(here, "phase.bam")
subprocess.run(["samtools", "sort", "-o", bam, sam], check=True)
subprocess.run(["samtools", "index", bam], check=True)
os.remove(sam)
with open(os.path.join(here, "phase.truth.txt"), "w") as f:
    for p in sorted(sites):
        a = [alt[p] if g else ref[p - 1] for g in sites[p]]
        f.write("%d %s|%s\n" % (p, a[0], a[1]))
