#!/usr/bin/python3
"""Seeded tumor/normal pair for allele-specific copy number.

Writes into OUTDIR: ref.fa (+.fai), t.bed (capture targets), normal.bam and
tumor.bam (one sample each, SM N and T, indexed), pon1..ponK.bam (normals
without the planted heterozygous SNPs' imbalance, for a panel of normals),
hets.tsv (every planted heterozygous SNP: contig, 0-based position, ref, alt)
and truth.tsv (the planted segments: contig, first and last target index,
start, end, copies of haplotype A and B, log2 ratio, minor allele fraction).

usage: make_tncnv_data.py OUTDIR [--seed S] [--cov C] [--pon K] [--scale F]
"""
import argparse
import bisect
import math
import os
import subprocess

import numpy as np
import pysam

READ_LEN = 100
TARGET_LEN = 150
FLANK = 100
GAP = 1500

# Planted segments: contig, number of targets, copies of haplotype A and B.
LAYOUT = [
    ("chr1", 60, 1, 1),  # balanced
    ("chr1", 60, 2, 0),  # copy-neutral loss of heterozygosity
    ("chr1", 60, 2, 1),  # gain of one haplotype
    ("chr1", 60, 1, 0),  # loss
    ("chr1", 60, 1, 1),  # balanced
    ("chr2", 50, 1, 1),
    ("chr2", 50, 2, 2),  # balanced gain
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--cov", type=float, default=50)
    ap.add_argument("--pon", type=int, default=4)
    ap.add_argument("--scale", type=int, default=1, help="repeats of the layout per contig")
    a = ap.parse_args()
    rng = np.random.RandomState(a.seed)
    os.makedirs(a.outdir, exist_ok=True)

    layout = []
    for rep in range(a.scale):
        layout += [(c if a.scale == 1 else c, n, x, y) for c, n, x, y in LAYOUT]
    contigs = []
    for c, _, _, _ in layout:
        if c not in contigs:
            contigs.append(c)
    # Targets per contig, in order.
    targets = {c: [] for c in contigs}
    segs = []
    for c, n, ca, cb in layout:
        first = len(targets[c])
        for i in range(n):
            start = 1000 + (first + i) * (TARGET_LEN + GAP)
            targets[c].append((start, start + TARGET_LEN, ca, cb))
        last = len(targets[c]) - 1
        segs.append((c, first, last, targets[c][first][0], targets[c][last][1], ca, cb))
    lengths = {c: targets[c][-1][1] + 1000 for c in contigs}
    bases = np.array(list("ACGT"))
    seqs = {c: "".join(bases[rng.randint(0, 4, lengths[c])]) for c in contigs}
    with open(os.path.join(a.outdir, "ref.fa"), "w") as f:
        for c in contigs:
            f.write(">%s\n" % c)
            s = seqs[c]
            for i in range(0, len(s), 60):
                f.write(s[i:i + 60] + "\n")
    subprocess.check_call(["samtools", "faidx", os.path.join(a.outdir, "ref.fa")])
    with open(os.path.join(a.outdir, "t.bed"), "w") as f:
        k = 0
        for c in contigs:
            for s, e, _, _ in targets[c]:
                f.write("%s\t%d\t%d\tT%d\n" % (c, s, e, k))
                k += 1
    # Two heterozygous SNPs per target, haplotype A carries the reference.
    hets = {c: {} for c in contigs}
    with open(os.path.join(a.outdir, "hets.tsv"), "w") as f:
        for c in contigs:
            for s, e, _, _ in targets[c]:
                for p in sorted(rng.choice(np.arange(s + 5, e - 5), 2, replace=False)):
                    ref = seqs[c][p]
                    alt = "ACGT".replace(ref, "")[rng.randint(0, 3)]
                    hets[c][int(p)] = (ref, alt)
                    f.write("%s\t%d\t%s\t%s\n" % (c, p, ref, alt))
    with open(os.path.join(a.outdir, "truth.tsv"), "w") as f:
        f.write("contig\tfirst\tlast\tstart\tend\tcopiesA\tcopiesB\tlog2\tmaf\n")
        for c, first, last, s, e, ca, cb in segs:
            total = ca + cb
            f.write("%s\t%d\t%d\t%d\t%d\t%d\t%d\t%.6f\t%.6f\n" % (c, first, last, s, e, ca, cb,
                    math.log2(total / 2.0) if total else -10, min(ca, cb) / total if total else 0))

    def write_bam(name, sample, tumor, with_snps):
        header = {"HD": {"VN": "1.6", "SO": "coordinate"},
                  "SQ": [{"SN": c, "LN": lengths[c]} for c in contigs],
                  "RG": [{"ID": "rg" + sample, "SM": sample}]}
        path = os.path.join(a.outdir, name)
        unsorted = path + ".tmp.bam"
        n = 0
        with pysam.AlignmentFile(unsorted, "wb", header=header) as out:
            for ci, c in enumerate(contigs):
                seq = seqs[c]
                het = hets[c] if with_snps else {}
                het_pos = sorted(het)
                reads = []
                for s, e, ca, cb in targets[c]:
                    copies = (ca, cb) if tumor else (1, 1)
                    total = copies[0] + copies[1]
                    mean = a.cov * (e - s + 2 * FLANK) / READ_LEN * total / 2.0
                    for _ in range(rng.poisson(mean)):
                        st = rng.randint(s - FLANK, e + FLANK - READ_LEN)
                        hap_a = rng.random_sample() < copies[0] / total
                        r = list(seq[st:st + READ_LEN])
                        if not hap_a:
                            for p in het_pos[bisect.bisect_left(het_pos, st):bisect.bisect_left(het_pos, st + READ_LEN)]:
                                r[p - st] = het[p][1]
                        for k in np.flatnonzero(rng.random_sample(READ_LEN) < 0.005):
                            r[k] = "ACGT"[rng.randint(0, 4)]
                        reads.append((st, "".join(r), rng.random_sample() < 0.5))
                reads.sort(key=lambda x: x[0])
                for st, r, rev in reads:
                    x = pysam.AlignedSegment()
                    x.query_name = "%s_%s_%d" % (sample, c, n)
                    n += 1
                    x.query_sequence = r
                    x.flag = 16 if rev else 0
                    x.reference_id = ci
                    x.reference_start = st
                    x.mapping_quality = 60
                    x.cigartuples = [(0, READ_LEN)]
                    x.query_qualities = pysam.qualitystring_to_array("I" * READ_LEN)
                    x.set_tag("RG", "rg" + sample)
                    out.write(x)
        os.rename(unsorted, path)
        pysam.index(path)

    write_bam("normal.bam", "N", False, True)
    write_bam("tumor.bam", "T", True, True)
    for k in range(1, a.pon + 1):
        write_bam("pon%d.bam" % k, "P%d" % k, False, False)


if __name__ == "__main__":
    main()
