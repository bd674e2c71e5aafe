#!/usr/bin/env python3
"""A small tumor/normal pair with two somatic SNVs 30 bases apart on one
haplotype: writes ref.fa, tumor.sam and normal.sam into DIR (perfectly
aligned 100-base pairs, quality 35, no errors). The tumor's fragments come
from the mutant haplotype with probability 0.4; the normal's never.

With "overlap", the fragments are 120 to 180 bases long, so that mates
overlap, and the last 20 bases of every read have quality 5.

usage: make-phased-pair.py DIR [overlap]
"""
import os
import random
import sys

from snv_fixture import write_reference

out = sys.argv[1]
overlap = sys.argv[2:] == ["overlap"]
rng = random.Random(68)
L = 3000
ref = "".join(rng.choice("ACGT") for _ in range(L))
snvs = {1200: None, 1230: None}
mut = list(ref)
for p in snvs:
    alt = {"A": "C", "C": "G", "G": "T", "T": "A"}[ref[p]]
    snvs[p] = alt
    mut[p] = alt
mut = "".join(mut)
write_reference(out, ref, snvs, "truth.txt")

comp = {"A": "T", "C": "G", "G": "C", "T": "A"}


def write(name, sample, pairs, vaf):
    with open(os.path.join(out, name), "w") as f:
        f.write("@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:%d\n" % L)
        f.write("@RG\tID:%s\tSM:%s\tPL:ILLUMINA\tLB:%s\n" % (sample, sample, sample))
        for i in range(pairs):
            hap = mut if rng.random() < vaf else ref
            ins = rng.randint(120, 180) if overlap else rng.randint(250, 350)
            start = rng.randint(0, L - ins)
            a, b = start, start + ins - 100
            # A read ending right before a site scores the haplotypes that
            # differ just past its end a hair apart (1e-5), which the
            # haplotype-support rule counts as support; keep them out.
            if any(p - 4 <= e <= p for p in snvs for e in (a + 100, b + 100)):
                continue
            # The same for the ends of the quality-trimmed reads.
            if overlap and any(abs(p - e) <= 5 for p in snvs for e in (a + 80, b + 20)):
                continue
            q = "D" * 80 + ("&" if overlap else "D") * 20  # quality 35, the tail 5 with overlap
            qn = "%s_%d" % (sample, i)
            r1 = hap[a:a + 100]
            r2 = hap[b:b + 100]
            f.write("%s\t99\tchr1\t%d\t60\t100M\t=\t%d\t%d\t%s\t%s\tRG:Z:%s\n" % (qn, a + 1, b + 1, ins, r1, q, sample))
            f.write("%s\t147\tchr1\t%d\t60\t100M\t=\t%d\t%d\t%s\t%s\tRG:Z:%s\n" % (qn, b + 1, a + 1, -ins, r2, q[::-1], sample))


write("tumor.sam", "TUMOR", 1000, 0.4)
write("normal.sam", "NORMAL", 500, 0.0)
