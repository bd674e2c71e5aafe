#!/usr/bin/python3
"""Compares the ALT depths of an edit-count VCF with samtools mpileup's base
counts at the positions whose edits are all single-base substitutions.

Usage: compare_pileup.py EDITS.vcf.gz PILEUP.txt

PILEUP.txt is `samtools mpileup` text of one column. Prints "<positions>
<mismatches>" and the first differences on standard error.
"""
import re
import sys

import pysam

pile = {}
for line in open(sys.argv[2]):
    f = line.rstrip("\n").split("\t")
    contig, pos, bases = f[0], int(f[1]), f[4]
    # Drop read starts with their mapping quality, read ends, and indels.
    bases = re.sub(r"\^.", "", bases).replace("$", "")
    counts = {}
    i = 0
    while i < len(bases):
        c = bases[i]
        if c in "+-":
            m = re.match(r"[+-](\d+)", bases[i:])
            i += len(m.group(0)) + int(m.group(1))
            continue
        counts[c.upper()] = counts.get(c.upper(), 0) + 1
        i += 1
    pile[(contig, pos)] = counts
checked = bad = 0
for rec in pysam.VariantFile(sys.argv[1]):
    alts = rec.alts or ()
    if len(rec.ref) != 1 or not alts or any(len(a) != 1 or a.startswith("<") for a in alts):
        continue
    checked += 1
    got = {}
    for s in rec.samples.values():
        for a, d in zip(alts, s["AD"][1:]):
            got[a] = got.get(a, 0) + d
    want = pile.get((rec.chrom, rec.pos), {})
    for a in alts:
        if got[a] != want.get(a, 0):
            bad += 1
            if bad <= 10:
                print("%s:%d %s: %d vs %d" % (rec.chrom, rec.pos, a, got[a], want.get(a, 0)), file=sys.stderr)
print(checked, bad)
