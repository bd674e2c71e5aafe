#!/usr/bin/python3
"""Reads with known edits and named targets, for the edit counters.

Usage: make_edit_fixture.py OUTDIR [SEED] [apart]

With "apart" the two reads of a pair never overlap.

Writes OUTDIR/ref.fa (+ .fai), OUTDIR/edits.bam (+ .bai) and
OUTDIR/targets.bed: read pairs (100 bases, no soft clips, base qualities 20
to 40) with mismatches, and short insertions and deletions in the middle of
some reads; mapping qualities mostly 60, some below 10; a few duplicates and
secondary alignments; two samples (read groups). Targets are named T<n>,
some names used twice, and no target boundary lies within 2 bases of an
insertion or deletion, so that which indel falls inside is never in doubt.
"""
import os
import random
import sys

import pysam

out = sys.argv[1]
rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 3)
apart = len(sys.argv) > 3 and sys.argv[3] == "apart"
os.makedirs(out, exist_ok=True)
CONTIGS = [("e1", 30000), ("e2", 12000)]
ref = {n: "".join(rng.choice("ACGT") for _ in range(l)) for n, l in CONTIGS}
with open(os.path.join(out, "ref.fa"), "w") as f:
    for n, _ in CONTIGS:
        f.write(">%s\n" % n)
        for i in range(0, len(ref[n]), 60):
            f.write(ref[n][i:i + 60] + "\n")
pysam.faidx(os.path.join(out, "ref.fa"))

header = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": n, "LN": l} for n, l in CONTIGS],
          "RG": [{"ID": "ga", "SM": "sa"}, {"ID": "gb", "SM": "sb"}]}
L = 100
recs = []
indel_sites = {n: set() for n, _ in CONTIGS}


def other(b):
    return rng.choice([c for c in "ACGT" if c != b])


for ci, (cname, clen) in enumerate(CONTIGS):
    r = ref[cname]
    for i in range(clen // 40):
        pos = rng.randint(0, clen - 500)
        mate = pos + (rng.randint(110, 300) if apart else rng.randint(0, 200))
        rg = rng.choice(["ga", "gb"])
        mapq = rng.choice([60] * 8 + [5, 0])
        dup = rng.random() < 0.03
        for first, p in ((True, pos), (False, mate)):
            kind = rng.random()
            if kind < 0.08:
                k = rng.randint(30, 70)
                n = rng.randint(1, 3)
                seq = list(r[p:p + k]) + [rng.choice("ACGT") for _ in range(n)] + list(r[p + k:p + L - n])
                cig = [(0, k), (1, n), (0, L - k - n)]
                indel_sites[cname].add(p + k)
            elif kind < 0.16:
                k = rng.randint(30, 70)
                n = rng.randint(1, 3)
                seq = list(r[p:p + k]) + list(r[p + k + n:p + L + n])
                cig = [(0, k), (2, n), (0, L - k)]
                for x in range(p + k, p + k + n + 1):
                    indel_sites[cname].add(x)
            else:
                seq = list(r[p:p + L])
                cig = [(0, L)]
            for x in range(L):
                if rng.random() < 0.004:
                    seq[x] = other(seq[x])
            a = pysam.AlignedSegment()
            a.query_name = "r%s_%05d" % (cname, i)
            a.flag = 0x1 | 0x2 | (0x40 if first else 0x80) | (0x20 if first else 0x10) | (0x400 if dup else 0)
            if not first and rng.random() < 0.01:
                a.flag |= 0x100
            a.reference_id = ci
            a.reference_start = p
            a.cigartuples = cig
            a.mapping_quality = mapq
            a.next_reference_id = ci
            a.next_reference_start = mate if first else pos
            a.template_length = (mate + L - pos) * (1 if first else -1)
            a.query_sequence = "".join(seq)
            a.query_qualities = pysam.qualitystring_to_array("".join(chr(33 + rng.randint(20, 40)) for _ in seq))
            a.set_tag("RG", rg)
            recs.append(a)
unsorted = os.path.join(out, "unsorted.bam")
with pysam.AlignmentFile(unsorted, "wb", header=header) as f:
    for a in recs:
        f.write(a)
pysam.sort("-o", os.path.join(out, "edits.bam"), unsorted)
pysam.index(os.path.join(out, "edits.bam"))
os.remove(unsorted)

names = []
with open(os.path.join(out, "targets.bed"), "w") as f:
    made = 0
    while made < 160:
        cname, clen = rng.choice(CONTIGS)
        s = rng.randint(0, clen - 450)
        e = s + rng.randint(10, 400)
        if any(abs(x - b) <= 2 for b in (s, e) for x in range(b - 3, b + 4) if x in indel_sites[cname]):
            continue
        name = rng.choice(names) if names and rng.random() < 0.1 else "T%d" % made
        names.append(name)
        f.write("%s\t%d\t%d\t%s\n" % (cname, s, e, name))
        made += 1
