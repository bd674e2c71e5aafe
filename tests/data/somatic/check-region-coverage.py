#!/usr/bin/python3
"""Checks the active regions of a somatic haplotype run against the planted
somatic sites.

  check-region-coverage.py TRUTH.vcf.gz TUMOR.bam DEBUG.txt HAP.bam MIN_VAF

Counts the planted sites of VAF >= MIN_VAF that have 20 tumor reads of
mapping quality >= 20; prints "sites covered carried": how many there are,
how many lie in a region header ("@contig:start-end " lines of the debug
output, 1-based closed) and how many have a haplotype record (name
HAPLOTYPE) of the haplotype BAM carrying the ALT. Lists the misses on
standard error.
"""
import re
import sys

import pysam

truth, tumor, debug, hap, min_vaf = sys.argv[1:6]
min_vaf = float(min_vaf)
regions = []
for line in open(debug):
    m = re.match(r"^@(\S+):(\d+)-(\d+) ", line)
    if m:
        regions.append((m.group(1), int(m.group(2)), int(m.group(3))))
bam = pysam.AlignmentFile(tumor)
haps = [r for r in pysam.AlignmentFile(hap) if r.query_name == "HAPLOTYPE"]


def carries(rec, pos0, ref, alt):
    if rec.reference_name != rec_contig or rec.reference_start > pos0 or rec.reference_end <= pos0:
        return False
    if len(ref) == len(alt):
        for q, r in rec.get_aligned_pairs(matches_only=True):
            if r == pos0:
                return rec.query_sequence[q] == alt[0]
        return False
    # An indel: an element of the right kind and length at the anchor.
    r = rec.reference_start
    want = "D" if len(ref) > len(alt) else "I"
    size = abs(len(ref) - len(alt))
    for op, n in rec.cigartuples:
        kind = "MIDNSHP=X"[op]
        if kind == want and n == size and abs(r - (pos0 + 1)) <= 10:
            return True
        if kind in "MD=XN":
            r += n
    return False


total = covered = carried = 0
for rec in pysam.VariantFile(truth):
    if rec.info["VAF"] < min_vaf:
        continue
    rec_contig = rec.contig
    pos0 = rec.pos - 1
    depth = sum(1 for r in bam.fetch(rec.contig, pos0, pos0 + 1) if r.mapping_quality >= 20)
    if depth < 20:
        continue
    total += 1
    if any(c == rec.contig and s <= rec.pos <= e for c, s, e in regions):
        covered += 1
    else:
        print("no region:", rec.contig, rec.pos, file=sys.stderr)
    if any(carries(h, pos0, rec.ref, rec.alts[0]) for h in haps):
        carried += 1
    else:
        print("no haplotype:", rec.contig, rec.pos, rec.ref, rec.alts[0], file=sys.stderr)
print(total, covered, carried)
