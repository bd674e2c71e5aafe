#!/usr/bin/python3
"""Test data for the hybrid-selection metrics, made from the bundled example.

    make_data.py EXAMPLE_BAM REF_FAI OUT_DIR

Writes into OUT_DIR:
  reads.bam       the example with seeded changes to flags, mapping and base
                  qualities (duplicates, failed reads, low mapping quality,
                  low-quality stretches, secondary and supplementary copies),
                  so that every exclusion of the metrics is exercised;
  targets.bed     40 random 200-base targets (some overlap: the algorithm
                  merges them) and targets.interval_list, the same targets as
                  a Picard interval list;
  baits.bed       the targets widened by 60 bases on each side.
"""
import os
import random
import sys

import pysam

src, fai, out = sys.argv[1:4]
rng = random.Random(20261217)
contigs = [l.split("\t")[:2] for l in open(fai)]
name, length = contigs[0][0], int(contigs[0][1])

with pysam.AlignmentFile(src) as inp:
    header = inp.header
    with pysam.AlignmentFile(out + "/reads.unsorted.bam", "wb", header=header) as o:
        for r in inp.fetch(until_eof=True):
            x = rng.random()
            if x < 0.08:
                r.flag |= 0x400
            elif x < 0.10:
                r.flag |= 0x200
            if rng.random() < 0.05 and not r.is_unmapped:
                r.mapping_quality = 10
            if rng.random() < 0.08 and r.query_qualities is not None and r.query_length > 40:
                q = r.query_qualities
                a = rng.randrange(0, r.query_length - 30)
                for i in range(a, a + 10):
                    q[i] = 2
                for i in range(a + 15, a + 25):
                    q[i] = 15
                r.query_qualities = q
            o.write(r)
            if rng.random() < 0.01 and not r.is_unmapped:
                r.flag |= 0x100
                o.write(r)
            elif rng.random() < 0.01 and not r.is_unmapped:
                r.flag = (r.flag & ~0x100) | 0x800
                o.write(r)
pysam.sort("-o", out + "/reads.bam", out + "/reads.unsorted.bam")
pysam.index(out + "/reads.bam")
os.remove(out + "/reads.unsorted.bam")

targets = []
for _ in range(40):
    s = rng.randrange(0, length - 200)
    targets.append((s, s + 200))
# A target at the contig's start and one at its end.
targets += [(0, 150), (length - 120, length)]
targets.sort()
with open(out + "/targets.bed", "w") as f:
    for i, (s, e) in enumerate(targets):
        f.write("%s\t%d\t%d\tt%d\n" % (name, s, e, i))
with open(out + "/targets.interval_list", "w") as f:
    f.write("@HD\tVN:1.6\n")
    for c, l in contigs:
        f.write("@SQ\tSN:%s\tLN:%s\n" % (c, l))
    for i, (s, e) in enumerate(targets):
        f.write("%s\t%d\t%d\t+\tt%d\n" % (name, s + 1, e, i))
with open(out + "/baits.bed", "w") as f:
    for s, e in targets:
        f.write("%s\t%d\t%d\n" % (name, max(0, s - 60), min(length, e + 60)))
