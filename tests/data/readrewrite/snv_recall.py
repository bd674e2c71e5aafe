#!/usr/bin/python3
"""Recall of planted SNVs among those with enough coverage.

Usage: snv_recall.py TRUTH.vcf.gz CALLS.vcf.gz BAM [MIN_DEPTH=10]

Prints "<covered> <found>": the truth SNVs with at least MIN_DEPTH bases of
the BAM at their position (any base quality), and how many of those the
calls hold at the same position with the same ALT.
"""
import sys

import pysam

truth, calls, bam_path = sys.argv[1:4]
min_depth = int(sys.argv[4]) if len(sys.argv) > 4 else 10
called = set()
for rec in pysam.VariantFile(calls):
    for alt in rec.alts or ():
        called.add((rec.chrom, rec.pos, alt))
bam = pysam.AlignmentFile(bam_path)
covered = found = 0
for rec in pysam.VariantFile(truth):
    depth = sum(c[0] for c in bam.count_coverage(rec.chrom, rec.pos - 1, rec.pos, quality_threshold=0))
    if depth < min_depth:
        continue
    covered += 1
    if (rec.chrom, rec.pos, rec.alts[0]) in called:
        found += 1
print(covered, found)
