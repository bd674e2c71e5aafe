#!/usr/bin/python3
"""Writes the hand-made pileup of the annotation checks: pileup.fa (one
contig, an AT-rich and a GC-rich stretch) and pileup.sam (two samples).

Reads copy the reference except at three sites, where each read carries a
chosen allele. Their strands, mapping qualities (0 and 255 among them),
base qualities, soft and hard clips, short fragments, an insertion, a
deletion spanning a site, a duplicate and a secondary alignment are chosen
so that every read-based annotation has something to weigh. Deterministic:
run it again to get the same files.
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20261217)

LENGTH = 600
READ_LEN = 50


def make_ref():
    seq = []
    for i in range(LENGTH):
        if 120 <= i < 200:
            seq.append(rng.choice("AATTTAATGC"))  # AT-rich
        elif 300 <= i < 380:
            seq.append(rng.choice("GGCCGCGATC"))  # GC-rich
        else:
            seq.append(rng.choice("ACGT"))
    return "".join(seq)


REF = make_ref()
# 0-based site -> (ALT base, per-sample chance of carrying ALT, reads).
SITES = {
    250: (None, {"s1": 0.5, "s2": 0.45}, 44),
    420: (None, {"s1": 0.95, "s2": 0.0}, 30),
    90: (None, {"s1": 0.9, "s2": 0.0}, 8),
}
for p in list(SITES):
    ref_base = REF[p]
    alt = [b for b in "ACGT" if b != ref_base][p % 3]
    SITES[p] = (alt,) + SITES[p][1:]

records = []


def add_read(name, sample, pos, cigar_ops, strand_rev, mapq, alleles, flag_extra=0, isize=None):
    """cigar_ops: list of (op, len). alleles: site -> 'ref' | 'alt'."""
    seq, qual = [], []
    rpos = pos
    for op, ln in cigar_ops:
        if op in "M":
            for k in range(ln):
                p = rpos + k
                b = REF[p]
                if p in alleles and alleles[p] == "alt":
                    b = SITES[p][0]
                seq.append(b)
                qual.append(rng.randint(12, 40))
            rpos += ln
        elif op in "IS":
            for _ in range(ln):
                seq.append(rng.choice("ACGT"))
                qual.append(rng.randint(5, 30))
        elif op == "D":
            rpos += ln
        # H consumes nothing
    flag = 0x1 | 0x40 | flag_extra
    if strand_rev:
        flag |= 0x10
    else:
        flag |= 0x20
    span = rpos - pos
    if isize is None:
        isize = rng.randint(150, 400)
    # The mate lies downstream of a forward read and upstream of a reverse
    # one, on the other strand.
    if strand_rev:
        mpos = max(0, rpos - abs(isize))
        tlen = -abs(isize)
    else:
        mpos = pos + abs(isize) - span
        tlen = abs(isize)
    cigar = "".join("%d%s" % (ln, op) for op, ln in cigar_ops)
    rg = "rg1" if sample == "s1" else "rg2"
    records.append((pos, "%s\t%d\tchrA\t%d\t%d\t%s\t=\t%d\t%d\t%s\t%s\tRG:Z:%s" % (
        name, flag, pos + 1, mapq, cigar, mpos + 1, tlen, "".join(seq),
        "".join(chr(q + 33) for q in qual), rg)))


CIGARS = [
    [("M", 50)],
    [("S", 5), ("M", 45)],
    [("H", 7), ("M", 50)],
    [("M", 44), ("S", 6)],
    [("M", 40), ("H", 10)],
    [("M", 20), ("I", 2), ("M", 28)],
]
MAPQS = [60, 60, 60, 45, 30, 20, 60, 0, 60, 255, 60, 10]

n = 0
for site, (alt, carry, count) in sorted(SITES.items()):
    for i in range(count):
        sample = "s1" if i % 2 == 0 else "s2"
        cig = CIGARS[i % len(CIGARS)]
        ref_span = sum(ln for op, ln in cig if op in "MD")
        offset = rng.randint(1, ref_span - 2)
        pos = site - offset
        is_alt = rng.random() < carry[sample]
        rev = rng.random() < (0.25 if is_alt and site == 250 else 0.5)
        mapq = MAPQS[(i + site) % len(MAPQS)]
        alleles = {site: "alt"} if is_alt else {}
        # Short fragments on some forward reads: the mate's reach cuts them.
        isize = 40 if (i % 7 == 3) else None
        add_read("r%03d" % n, sample, pos, cig, rev, mapq, alleles, isize=isize)
        n += 1

# A deletion that spans site 250 (no base there), a duplicate and a
# secondary alignment carrying the ALT: callers leave all three out of the
# pileup.
add_read("del1", "s1", 230, [("M", 18), ("D", 4), ("M", 32)], False, 60, {})
add_read("dup1", "s2", 240, [("M", 50)], False, 60, {250: "alt"}, flag_extra=0x400)
add_read("sec1", "s1", 235, [("M", 50)], True, 60, {250: "alt"}, flag_extra=0x100)

records.sort(key=lambda r: r[0])
with open(os.path.join(HERE, "pileup.fa"), "w") as f:
    f.write(">chrA\n")
    for i in range(0, LENGTH, 60):
        f.write(REF[i:i + 60] + "\n")
with open(os.path.join(HERE, "pileup.sam"), "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chrA\tLN:%d\n" % LENGTH)
    f.write("@RG\tID:rg1\tSM:s1\n@RG\tID:rg2\tSM:s2\n")
    for _, line in records:
        f.write(line + "\n")
