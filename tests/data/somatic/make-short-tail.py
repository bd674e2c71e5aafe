#!/usr/bin/env python3
"""A small tumor/normal pair whose one somatic SNV sits one base before the
end of every read that carries it: writes ref.fa, truth.txt, tumor.sam and
normal.sam into DIR (unpaired 100-base reads, quality 35, no errors). In the
k-mer graph of the tumor's reads the SNV is a dangling tail of two k-mers,
which only a recovery that joins branches of any length brings back to the
reference.

usage: make-short-tail.py DIR
"""
import os
import random
import sys

from snv_fixture import write_reference

out = sys.argv[1]
rng = random.Random(85)
L = 3000
P = 1500
ref = "".join(rng.choice("ACGT") for _ in range(L))
alt = {"A": "C", "C": "G", "G": "T", "T": "A"}[ref[P]]
mut = ref[:P] + alt + ref[P + 1:]
write_reference(out, ref, {P: alt}, "truth.txt")


def write(name, sample, reads, carriers):
    with open(os.path.join(out, name), "w") as f:
        f.write("@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:%d\n" % L)
        f.write("@RG\tID:%s\tSM:%s\tPL:ILLUMINA\tLB:%s\n" % (sample, sample, sample))
        rows = []
        for i in range(reads):
            start = rng.randint(0, L - 100)
            # Reads of the reference end well away from the site, so that
            # none is scored a hair apart from the haplotypes.
            if P - 6 <= start + 100 <= P + 6:
                continue
            rows.append((start, ref[start:start + 100], 16 if rng.random() < 0.5 else 0))
        # The carriers end one base past the SNV.
        for _ in range(carriers):
            start = P + 2 - 100
            rows.append((start, mut[start:start + 100], 0))
        for i, (start, bases, flag) in enumerate(rows):
            f.write("%s_%d\t%d\tchr1\t%d\t60\t100M\t*\t0\t0\t%s\t%s\tRG:Z:%s\n"
                    % (sample, i, flag, start + 1, bases, "D" * 100, sample))


write("tumor.sam", "TUMOR", 1200, 10)
write("normal.sam", "NORMAL", 900, 0)
