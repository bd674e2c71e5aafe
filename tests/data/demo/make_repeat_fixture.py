#!/usr/bin/python3
"""Reads across tandem repeats with unit insertions and deletions planted at
known rates.

Usage: make_repeat_fixture.py OUTDIR INS_RATE DEL_RATE [SEED]

Writes OUTDIR/ref.fa (+ .fai) and OUTDIR/repeats.bam (+ .bai): a random
contig with a tandem repeat every 100 bases (units A, AC and AGT and their
complements, 6 or 7 copies), and 40 reads of 100 bases across each repeat
(mapping quality 60, no errors) of which a fraction INS_RATE carry one more
unit and DEL_RATE one unit fewer (a tenth of those two units), aligned with
the insertion or deletion at the repeat's first base.
"""
import os
import random
import sys

import pysam

out, ins_rate, del_rate = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 8)
os.makedirs(out, exist_ok=True)
UNITS = ["A", "T", "AC", "GT", "AGT", "ACT"]
parts = []
repeats = []
pos = 0


def spacer(n):
    # Random bases without runs of three, so that only planted repeats are
    # long.
    s = []
    while len(s) < n:
        b = rng.choice("ACGT")
        if len(s) >= 2 and s[-1] == b and s[-2] == b:
            continue
        s.append(b)
    return "".join(s)


seq = spacer(200)
for i in range(900):
    unit = UNITS[i % len(UNITS)]
    copies = 6 + (i // len(UNITS)) % 2
    # The bases around the repeat differ from its unit, so that it neither
    # starts earlier nor runs on.
    left = spacer(60)
    while left[-len(unit):] == unit or left[-1] == unit[-1]:
        left = spacer(60)
    right = spacer(40)
    while right.startswith(unit[0]):
        right = spacer(40)
    seq += left
    repeats.append((len(seq), unit, copies))
    seq += unit * copies + right
seq += spacer(300)
with open(os.path.join(out, "ref.fa"), "w") as f:
    f.write(">r\n")
    for i in range(0, len(seq), 60):
        f.write(seq[i:i + 60] + "\n")
pysam.faidx(os.path.join(out, "ref.fa"))
header = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": "r", "LN": len(seq)}],
          "RG": [{"ID": "g", "SM": "s"}]}
L = 100
recs = []
n = 0
for start, unit, copies in repeats:
    ul = len(unit)
    for k in range(40):
        p = start - rng.randint(15, 40)
        u = rng.random()
        units = 0
        if u < ins_rate:
            units = 2 if rng.random() < 0.1 else 1
        elif u < ins_rate + del_rate:
            units = -2 if rng.random() < 0.1 else -1
        left = start - p
        if units > 0:
            body = seq[p:start] + unit * units + seq[start:p + L - ul * units]
            cig = [(0, left), (1, ul * units), (0, L - left - ul * units)]
        elif units < 0:
            d = -units * ul
            body = seq[p:start] + seq[start + d:p + L + d]
            cig = [(0, left), (2, d), (0, L - left)]
        else:
            body = seq[p:p + L]
            cig = [(0, L)]
        a = pysam.AlignedSegment()
        a.query_name = "q%06d" % n
        n += 1
        a.flag = 0x10 if rng.random() < 0.5 else 0
        a.reference_id = 0
        a.reference_start = p
        a.cigartuples = cig
        a.mapping_quality = 60
        a.query_sequence = body
        a.query_qualities = pysam.qualitystring_to_array("I" * len(body))
        a.set_tag("RG", "g")
        recs.append(a)
unsorted = os.path.join(out, "unsorted.bam")
with pysam.AlignmentFile(unsorted, "wb", header=header) as f:
    for a in recs:
        f.write(a)
pysam.sort("-o", os.path.join(out, "repeats.bam"), unsorted)
pysam.index(os.path.join(out, "repeats.bam"))
os.remove(unsorted)
