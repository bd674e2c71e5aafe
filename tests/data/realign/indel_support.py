#!/usr/bin/python3
"""Reads carrying each indel of a normalised VCF at its position.

  indel_support.py TRUTH.vcf(.gz) BEFORE.bam AFTER.bam

For every indel of the VCF (left-aligned with bcftools norm -f first), counts
the primary reads whose CIGAR holds the same deletion, or the same inserted
bases, at the same place, in both BAM files. Prints the totals, the number
of indels with fewer reads after, and the number of indels.
"""
import sys

import pysam


def indels(path):
    out = {}
    for rec in pysam.VariantFile(path):
        for alt in rec.alts or ():
            ref = rec.ref
            if len(alt) == len(ref) or not alt.isalpha():
                continue
            if len(alt) < len(ref) and ref.startswith(alt):
                out[(rec.pos - 1 + len(alt), "D", len(ref) - len(alt))] = 0
            elif alt.startswith(ref):
                out[(rec.pos - 1 + len(ref), "I", alt[len(ref):].upper())] = 0
    return out


def count(bam, want):
    got = dict.fromkeys(want, 0)
    for r in pysam.AlignmentFile(bam):
        if r.is_unmapped or r.is_secondary or r.is_supplementary:
            continue
        p, q = r.reference_start, 0
        seq = r.query_sequence
        for op, n in r.cigartuples:
            if op == 1:
                k = (p, "I", seq[q:q + n].upper())
                if k in got:
                    got[k] += 1
                q += n
            elif op == 2:
                k = (p, "D", n)
                if k in got:
                    got[k] += 1
                p += n
            elif op in (0, 7, 8):
                p += n
                q += n
            elif op == 4:
                q += n
            elif op == 3:
                p += n
    return got


def main():
    want = indels(sys.argv[1])
    before = count(sys.argv[2], want)
    after = count(sys.argv[3], want)
    fewer = sum(1 for k in want if after[k] < before[k])
    print("%d %d %d %d" % (sum(before.values()), sum(after.values()), fewer, len(want)))


if __name__ == "__main__":
    main()
