#!/usr/bin/python3
"""Reads whose aligned ends a script turned into soft clips, for polishing.

Usage: make_polish_fixture.py OUTDIR [SEED]

Writes OUTDIR/ref.fa (+ .fai) and OUTDIR/clipped.bam (+ .bai): read pairs on
a random reference that match it exactly near their ends (errors only in
the middle). For part of the reads 1 to 5 aligned bases at one or both ends
become soft clips (the bases stay; the position moves with a leading
clip); OC and OP keep the original CIGAR and 1-based position. Some reads
get a true soft clip of bases that disagree with the reference right next
to the aligned part; some pairs are duplicates (their clips stay). NM and MD
describe each record as written; a few unmapped reads close the file.
"""
import os
import random
import sys

import pysam

out = sys.argv[1]
rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 5)
os.makedirs(out, exist_ok=True)
CONTIGS = [("c1", 40000), ("c2", 15000)]
ref = {n: "".join(rng.choice("ACGT") for _ in range(l)) for n, l in CONTIGS}
with open(os.path.join(out, "ref.fa"), "w") as f:
    for n, _ in CONTIGS:
        f.write(">%s\n" % n)
        for i in range(0, len(ref[n]), 70):
            f.write(ref[n][i:i + 70] + "\n")
pysam.faidx(os.path.join(out, "ref.fa"))


def other(b):
    return rng.choice([c for c in "ACGT" if c != b])


def nm_md(r, pos, cig, seq):
    nm, md, match, q, p = 0, [], 0, 0, pos
    for op, n in cig:
        if op == 0:
            for k in range(n):
                if seq[q + k] != r[p + k]:
                    md += [str(match), r[p + k]]
                    match = 0
                    nm += 1
                else:
                    match += 1
            q += n
            p += n
        elif op == 4:
            q += n
    md.append(str(match))
    return nm, "".join(md)


header = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": n, "LN": l} for n, l in CONTIGS],
          "RG": [{"ID": "g", "SM": "s"}]}
L = 100
recs = []
for ci, (cname, clen) in enumerate(CONTIGS):
    r = ref[cname]
    for i in range(clen // 60):
        pos = rng.randint(10, clen - 400)
        mate = pos + rng.randint(50, 250)
        for first, p in ((True, pos), (False, mate)):
            seq = list(r[p:p + L])
            for k in range(15, L - 15):
                if rng.random() < 0.01:
                    seq[k] = other(seq[k])
            cig = [(0, L)]
            a = pysam.AlignedSegment()
            kind = rng.random()
            lead = trail = 0
            start = p
            if kind < 0.5:
                lead = rng.randint(1, 5) if rng.random() < 0.7 else 0
                trail = rng.randint(1, 5) if (lead == 0 or rng.random() < 0.5) else 0
                a.set_tag("OC", "%dM" % L)
                a.set_tag("OP", p + 1)
            elif kind < 0.6:
                # A true clip: its base next to the aligned part disagrees.
                n = rng.randint(2, 8)
                if rng.random() < 0.5:
                    for k in range(n):
                        seq[k] = other(r[p + k])
                    lead = n
                else:
                    for k in range(L - n, L):
                        seq[k] = other(r[p + k])
                    trail = n
                a.set_tag("OC", "TRUECLIP")
            start = p + lead
            cig = ([(4, lead)] if lead else []) + [(0, L - lead - trail)] + ([(4, trail)] if trail else [])
            seqs = "".join(seq)
            a.query_name = "q%05d_%d" % (i, ci)
            a.flag = 0x1 | 0x2 | (0x40 if first else 0x80) | (0x20 if first else 0x10)
            a.reference_id = ci
            a.reference_start = start
            a.cigartuples = cig
            a.mapping_quality = 60
            a.next_reference_id = ci
            a.next_reference_start = mate if first else pos
            a.template_length = (mate + L - pos) * (1 if first else -1)
            a.query_sequence = seqs
            a.query_qualities = pysam.qualitystring_to_array("".join(chr(33 + rng.randint(20, 40)) for _ in seqs))
            nm, md = nm_md(r, start, cig, seqs)
            a.set_tag("NM", nm)
            a.set_tag("MD", md)
            a.set_tag("RG", "g")
            recs.append(a)
        if rng.random() < 0.05:
            for a in recs[-2:]:
                a.flag |= 0x400
unsorted = os.path.join(out, "unsorted.bam")
with pysam.AlignmentFile(unsorted, "wb", header=header) as f:
    for a in recs:
        f.write(a)
    for i in range(4):
        a = pysam.AlignedSegment()
        a.query_name = "un%d" % i
        a.flag = 0x4
        a.reference_id = -1
        a.reference_start = -1
        a.query_sequence = "A" * 50
        a.query_qualities = pysam.qualitystring_to_array("I" * 50)
        a.set_tag("RG", "g")
        f.write(a)
pysam.sort("-o", os.path.join(out, "clipped.bam"), unsorted)
pysam.index(os.path.join(out, "clipped.bam"))
os.remove(unsorted)
