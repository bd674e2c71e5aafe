#!/usr/bin/python3
"""Empirical quality of each reported base quality, as an independent check
of recalibration.

  calibration.py BAM REF.fa TRUTH.vcf.gz MIN_BASES TOLERANCE [REGION]

Counts, over the aligned bases of primary, non-duplicate reads of MAPQ above
0 at positions that no truth record covers, the bases and the mismatches per
reported quality. Prints one line per quality: the quality, the bases and the
empirical quality -10 log10((mismatches + 1) / (bases + 2)). Exits 1 when a
quality with at least MIN_BASES bases lies farther than TOLERANCE from its
empirical quality, or when no quality has that many bases. With REGION
("chr:start-end"), only the reads of that region (the BAM must be indexed).
"""
import math
import sys

import pysam

pysam.set_verbosity(0)


def main():
    bam, ref, truth, min_bases, tol = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
    fa = pysam.FastaFile(ref)
    known = {}
    for rec in pysam.VariantFile(truth):
        s = known.setdefault(rec.chrom, set())
        for p in range(rec.pos - 1, rec.pos - 1 + max(len(rec.ref), 1)):
            s.add(p)
    seqs = {}
    bins = {}
    f = pysam.AlignmentFile(bam)
    for r in (f.fetch(region=sys.argv[6]) if len(sys.argv) > 6 else f):
        if r.is_unmapped or r.is_secondary or r.is_supplementary or r.is_duplicate or r.is_qcfail:
            continue
        if r.mapping_quality == 0:
            continue
        chrom = r.reference_name
        if chrom not in seqs:
            seqs[chrom] = fa.fetch(chrom).upper()
        ref_seq = seqs[chrom]
        skip = known.get(chrom, ())
        seq = r.query_sequence
        quals = r.query_qualities
        for q_i, r_i in r.get_aligned_pairs(matches_only=True):
            if r_i in skip:
                continue
            b = seq[q_i]
            rb = ref_seq[r_i]
            if b == "N" or rb == "N":
                continue
            c = bins.setdefault(quals[q_i], [0, 0])
            c[0] += 1
            c[1] += b != rb
    bad = 0
    big = 0
    for q in sorted(bins):
        n, e = bins[q]
        emp = -10 * math.log10((e + 1) / (n + 2))
        flag = ""
        if n >= min_bases:
            big += 1
            if abs(emp - q) > tol:
                bad += 1
                flag = " <- off"
        print("%d %d %.2f%s" % (q, n, emp, flag))
    return 1 if bad or not big else 0


if __name__ == "__main__":
    sys.exit(main())
