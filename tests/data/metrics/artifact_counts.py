#!/usr/bin/env python3
"""Counts sequencing-artifact bases with pysam, independently of the driver,
for the driver's tests to compare its pre-adapter and bait-bias detail
tables and the TOTAL_SITES of its OxoG table with.

Every aligned (M, =, X) base of a kept read at a reference position with a
full A/C/G/T context (cs bases each side, inside the contig), not inside a
known-site event, of quality >= min-bq and not N, is counted twice: under
its reference base and context, and under the complementary substitution in
the reverse-complement context with the orientation counts swapped. A
reference-matching base counts in each of the three records of its
reference base.

Usage: artifact_counts.py REF.fa IN.bam [--cs N] [--min-bq N] [--min-mq N]
       [--min-ins N] [--max-ins N] [--unpaired] [--dups] [--nonpf]
       [--tandem] [--known VCF] [--bed BED]
Prints "R lib ref alt context proRef proAlt conRef conAlt fwdRef fwdAlt
revRef revAlt" for every record with a count, and "S lib context sites" for
every C-centred context with a site."""
import argparse
import collections

import pysam

ap = argparse.ArgumentParser()
ap.add_argument("ref")
ap.add_argument("bam")
ap.add_argument("--cs", type=int, default=1)
ap.add_argument("--min-bq", type=int, default=20)
ap.add_argument("--min-mq", type=int, default=30)
ap.add_argument("--min-ins", type=int, default=60)
ap.add_argument("--max-ins", type=int, default=600)
ap.add_argument("--unpaired", action="store_true")
ap.add_argument("--dups", action="store_true")
ap.add_argument("--nonpf", action="store_true")
ap.add_argument("--tandem", action="store_true")
ap.add_argument("--known")
ap.add_argument("--bed", help="count only the positions of these intervals")
a = ap.parse_args()

COMP = {"A": "T", "C": "G", "G": "C", "T": "A"}


def rc(s):
    return "".join(COMP[c] for c in reversed(s))


fasta = pysam.FastaFile(a.ref)
bam = pysam.AlignmentFile(a.bam)
lib_of = {}
for rg in bam.header.to_dict().get("RG", []):
    lib_of[rg["ID"]] = rg.get("LB", "UnknownLibrary")

known = collections.defaultdict(set)
if a.known:
    for rec in pysam.VariantFile(a.known):
        known[rec.chrom].update(range(rec.start, rec.stop))

# counts[(lib, ref, alt, context)] = [proRef, proAlt, conRef, conAlt, fwdRef, fwdAlt, revRef, revAlt]
counts = collections.defaultdict(lambda: [0] * 8)
sites = collections.Counter()
intervals = None
if a.bed:
    intervals = collections.defaultdict(set)
    for line in open(a.bed):
        f = line.split()
        intervals[f[0]].update(range(int(f[1]), int(f[2])))
cs = a.cs
for contig in bam.references:
    seq = fasta.fetch(contig).upper()
    seen = set()
    for r in bam.fetch(contig):
        if r.is_unmapped or r.is_secondary:
            continue
        if r.is_qcfail and not a.nonpf:
            continue
        if r.is_duplicate and not a.dups:
            continue
        if r.mapping_quality < a.min_mq:
            continue
        if not a.unpaired:
            ins = abs(r.template_length)
            if ins < a.min_ins or (a.max_ins != 0 and ins > a.max_ins):
                continue
        lib = lib_of[r.get_tag("RG")]
        if a.tandem:
            pro = 0 if r.is_reverse else 1
        else:
            second = r.is_paired and r.is_read2
            pro = (1 if r.is_reverse else 0) if second else (0 if r.is_reverse else 1)
        con = 1 - pro
        quals = r.query_qualities
        bases = r.query_sequence
        for q, p in r.get_aligned_pairs(matches_only=True):
            if p < cs or p + cs >= len(seq):
                continue
            if intervals is not None and p not in intervals[contig]:
                continue
            if quals[q] < a.min_bq or bases[q] == "N" or p in known[contig]:
                continue
            context = seq[p - cs:p + cs + 1]
            if any(c not in COMP for c in context) or bases[q] not in COMP:
                continue
            ref, b = context[cs], bases[q]
            twin = rc(context)
            if b == ref:
                for alt in "ACGT":
                    if alt == ref:
                        continue
                    c = counts[(lib, ref, alt, context)]
                    c[0] += pro
                    c[2] += con
                    c[4] += 1
                for alt in "ACGT":
                    if alt == COMP[ref]:
                        continue
                    c = counts[(lib, COMP[ref], alt, twin)]
                    c[0] += con
                    c[2] += pro
                    c[6] += 1
            else:
                c = counts[(lib, ref, b, context)]
                c[1] += pro
                c[3] += con
                c[5] += 1
                c = counts[(lib, COMP[ref], COMP[b], twin)]
                c[1] += con
                c[3] += pro
                c[7] += 1
            if (lib, p) not in seen:
                seen.add((lib, p))
                if ref == "C":
                    sites[(lib, context)] += 1
                elif ref == "G":
                    sites[(lib, twin)] += 1

for k in sorted(counts):
    print("R", *k, *counts[k])
for k in sorted(sites):
    print("S", *k, sites[k])
