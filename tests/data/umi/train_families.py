#!/usr/bin/env python3
"""Families with planted PCR errors for the end-to-end training check.

Usage: train_families.py OUTDIR [SEED]

Writes OUTDIR/ref.fa(.fai), OUTDIR/reads.bam(.bai) and OUTDIR/targets.bed:
2600 families each of 2, 3 and 4 unpaired reads (MI tags 0, 1, ...), every
read 40M at position 500 of chrT, all bases of quality 40, so each of the 40
target positions sees 7800 families. At each position of a family of k
reads, an error is carried by exactly c reads with probability
(k - c + 1) * u_c, u = (2e-3, 2e-4, 5e-5); every base then takes a
sequencing error with probability 1e-4. Prints "planted u_1 u_2 u_3".
"""
import os
import sys

import numpy as np
import pysam

U = [2e-3, 2e-4, 5e-5]
SEQ_ERR = 1e-4
START, LEN = 500, 40
BASES = "ACGT"


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(int(sys.argv[2]) if len(sys.argv) > 2 else 58)
    os.makedirs(out, exist_ok=True)
    ref = "".join(rng.choice(list(BASES), 2000))
    with open(os.path.join(out, "ref.fa"), "w") as f:
        f.write(">chrT\n")
        for i in range(0, len(ref), 60):
            f.write(ref[i:i + 60] + "\n")
    pysam.faidx(os.path.join(out, "ref.fa"))
    with open(os.path.join(out, "targets.bed"), "w") as f:
        f.write("chrT\t%d\t%d\n" % (START, START + LEN))
    truth = np.array([BASES.index(c) for c in ref[START:START + LEN]])
    header = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": "chrT", "LN": len(ref)}],
              "RG": [{"ID": "rg1", "SM": "s1", "LB": "lib1"}]}
    recs = []
    mi = 0
    for k in (2, 3, 4):
        for _ in range(2600):
            seqs = np.tile(truth, (k, 1))
            for p in range(LEN):
                for c in range(1, k + 1):
                    if c > len(U):
                        break
                    if rng.random() < (k - c + 1) * U[c - 1]:
                        alt = (truth[p] + int(rng.integers(1, 4))) % 4
                        seqs[rng.choice(k, size=c, replace=False), p] = alt
            err = rng.random(seqs.shape) < SEQ_ERR
            seqs[err] = (seqs[err] + rng.integers(1, 4, size=int(err.sum()))) % 4
            for i in range(k):
                r = pysam.AlignedSegment()
                r.query_name = "f%d_r%d" % (mi, i)
                r.query_sequence = "".join(BASES[b] for b in seqs[i])
                r.query_qualities = pysam.qualitystring_to_array("I" * LEN)
                r.flag = 0
                r.reference_id = 0
                r.reference_start = START
                r.mapping_quality = 60
                r.cigartuples = [(0, LEN)]
                r.set_tag("MI", str(mi))
                r.set_tag("RG", "rg1")
                recs.append(r)
            mi += 1
    recs.sort(key=lambda r: r.query_name)
    with pysam.AlignmentFile(os.path.join(out, "reads.bam"), "wb", header=header) as f:
        for r in recs:
            f.write(r)
    pysam.index(os.path.join(out, "reads.bam"))
    print("planted %g %g %g" % tuple(U))


if __name__ == "__main__":
    main()
