#!/usr/bin/python3
"""Hand-made edits, one case per stretch of a random contig, and the records
they must give.

Usage: make_edit_cases.py OUTDIR

Writes OUTDIR/ref.fa, OUTDIR/cases.bam (+ .bai) and OUTDIR/expected.txt,
one line per record: POS, REF, ALTs (comma-joined) and the sample's AD
(comma-joined), tab-separated, as `bcftools query -f
'%POS\\t%REF\\t%ALT\\t[%AD]\\n'` prints them. Cases: a mismatch and a 3-base
deletion at one position; deletions of 101 (symbolic) and 100 bases
(explicit); the two reads of a pair with one mismatch (counted once); a
trailing soft clip that repeats an insertion's bases (supports it); a soft
clip nothing explains (<NON_REF>); a mismatch followed by an insertion in
one read (the read supports the insertion only).
"""
import os
import random
import sys

import pysam

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(21)
REF = "".join(rng.choice("ACGT") for _ in range(2500))
with open(os.path.join(out, "ref.fa"), "w") as f:
    f.write(">c\n")
    for i in range(0, len(REF), 60):
        f.write(REF[i:i + 60] + "\n")
pysam.faidx(os.path.join(out, "ref.fa"))
header = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": "c", "LN": len(REF)}],
          "RG": [{"ID": "g", "SM": "s"}]}
recs = []


def other(b):
    return {"A": "C", "C": "G", "G": "T", "T": "A"}[b]


def read(name, pos, cigar, seq, flag=0, mpos=-1, isize=0):
    a = pysam.AlignedSegment()
    a.query_name = name
    a.flag = flag
    a.reference_id = 0
    a.reference_start = pos
    a.cigarstring = cigar
    a.mapping_quality = 60
    a.query_sequence = seq
    a.query_qualities = pysam.qualitystring_to_array("?" * len(seq))
    if flag & 1:
        a.next_reference_id = 0
        a.next_reference_start = mpos
        a.template_length = isize
    a.set_tag("RG", "g")
    recs.append(a)


expected = []
# A mismatch and a 3-base deletion at p = 100.
p = 100
s1 = REF[50:100] + other(REF[100]) + REF[101:150]
read("a1", 50, "100M", s1)
read("a2", 50, "51M3D49M", REF[50:101] + REF[104:153])
ref4 = REF[p:p + 4]
alleles = sorted([((REF[p], other(REF[p])), "a1"), ((REF[p + 1:p + 4], ""), "a2")])
alts = []
for (r, a), _ in alleles:
    alts.append(a + REF[p + 1:p + 4] if a else REF[p])
expected.append((p + 1, ref4, ",".join(alts), "0,1,1"))
# Deletions of 101 and 100 bases.
read("b1", 371, "30M101D70M", REF[371:401] + REF[502:572])
expected.append((401, REF[400], "<NON_REF>", "0,1"))
read("c1", 871, "30M100D70M", REF[871:901] + REF[1001:1071])
expected.append((901, REF[900:1001], REF[900], "0,1"))
# A pair, both reads with the mismatch at 1200.
s = list(REF[1150:1250])
s[50] = other(REF[1200])
read("d1", 1150, "100M", "".join(s), flag=0x1 | 0x2 | 0x20 | 0x40, mpos=1170, isize=300)
s = list(REF[1170:1270])
s[30] = other(REF[1200])
read("d1", 1170, "100M", "".join(s), flag=0x1 | 0x2 | 0x10 | 0x80, mpos=1150, isize=-300)
expected.append((1201, REF[1200], other(REF[1200]), "0,1"))
# An insertion after 1459 and a trailing soft clip that repeats its bases.
ins = "GTA"
read("e1", 1400, "60M3I37M", REF[1400:1460] + ins + REF[1460:1497])
read("e2", 1410, "50M3S", REF[1410:1460] + ins)
expected.append((1460, REF[1459], REF[1459] + ins, "0,2"))
# A soft clip nothing explains.
clip = "".join(other(b) for b in REF[1750:1755])
read("f1", 1700, "50M5S", REF[1700:1750] + clip)
expected.append((1750, REF[1749], "<NON_REF>", "0,1"))
# A mismatch at 2040 followed by an insertion after it, in one read.
s = REF[2000:2040] + other(REF[2040]) + "TT" + REF[2041:2098]
read("g1", 2000, "41M2I57M", s)
keys = sorted([(REF[2040], other(REF[2040])), ("", "TT")])
alts = [(a if r else REF[2040] + a) for r, a in keys]
ad = ["0"] + ["1" if r == "" else "0" for r, a in keys]
expected.append((2041, REF[2040], ",".join(alts), ",".join(ad)))

unsorted = os.path.join(out, "unsorted.bam")
with pysam.AlignmentFile(unsorted, "wb", header=header) as f:
    for a in recs:
        f.write(a)
pysam.sort("-o", os.path.join(out, "cases.bam"), unsorted)
pysam.index(os.path.join(out, "cases.bam"))
os.remove(unsorted)
with open(os.path.join(out, "expected.txt"), "w") as f:
    for e in expected:
        f.write("%d\t%s\t%s\t%s\n" % e)
