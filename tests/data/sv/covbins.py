#!/usr/bin/env python3
"""Counts, per 100-base bin, the reads covering it (MAPQ >= 20; no unmapped,
secondary, QC-failed or duplicate records), as "contig bin count" lines of
the bins that are not 0.

Usage: covbins.py BAM"""
import sys

import pysam

counts = {}
with pysam.AlignmentFile(sys.argv[1]) as bam:
    for r in bam:
        if r.flag & (4 | 256 | 512 | 1024) or r.mapping_quality < 20:
            continue
        start, end = r.reference_start, r.reference_end
        for b in range(start // 100, (end + 99) // 100):
            key = (r.reference_name, b)
            counts[key] = counts.get(key, 0) + 1
for (c, b), n in sorted(counts.items()):
    print("%s %d %d" % (c, b, n))
