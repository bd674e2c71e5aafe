#!/usr/bin/env python3
"""Writes a random reference and a SAM of paired and unpaired reads on it
with mismatches, indels, varied mapping qualities, QC-failed, unmapped and
mate-unmapped records, for cross-checks against samtools.

Usage: make_pairs.py REF.fa OUT.sam"""
import random
import sys

rng = random.Random(7)
contigs = [("c1", 20000), ("c2", 12000)]
ref = {n: "".join(rng.choice("ACGT") for _ in range(l)) for n, l in contigs}
with open(sys.argv[1], "w") as f:
    for n, _ in contigs:
        f.write(">%s\n" % n)
        s = ref[n]
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")


def mutate(seq):
    s = list(seq)
    for i in range(len(s)):
        if rng.random() < 0.01:
            s[i] = rng.choice("ACGTN")
    return "".join(s)


def aligned(contig, pos, length):
    """Bases and CIGAR of a read at pos, sometimes with an indel."""
    seq = ref[contig][pos:pos + length]
    kind = rng.random()
    if kind < 0.1:
        cut = rng.randint(10, length - 10)
        return seq[:cut] + "T" + seq[cut:-1], "%dM1I%dM" % (cut, length - cut - 1), length - 1
    if kind < 0.2:
        cut = rng.randint(10, length - 10)
        seq = ref[contig][pos:pos + length + 2]
        return seq[:cut] + seq[cut + 2:], "%dM2D%dM" % (cut, length - cut), length + 2
    return seq, "%dM" % length, length


def qual(n):
    return "".join(chr(33 + rng.randint(2, 40)) for _ in range(n))


lines = []
L = 100
for i in range(3000):
    contig, clen = rng.choice(contigs)
    p1 = rng.randint(0, clen - 700)
    insert = rng.randint(150, 500)
    p2 = p1 + insert - L
    s1, c1, span1 = aligned(contig, p1, L)
    s2, c2, span2 = aligned(contig, p2, L)
    mq1, mq2 = rng.choice([0, 5, 19, 20, 60]), rng.choice([0, 20, 60])
    extra = 0x200 if rng.random() < 0.03 else 0
    tlen = p2 + span2 - p1
    name = "p%d" % i
    if rng.random() < 0.05:  # mate unmapped
        lines.append((contig, p1, "%s\t%d\t%s\t%d\t%d\t%s\t=\t%d\t0\t%s\t%s\tRG:Z:g" %
                      (name, 0x1 | 0x8 | 0x40 | extra, contig, p1 + 1, mq1, c1, p1 + 1, mutate(s1), qual(L))))
        lines.append((contig, p1, "%s\t%d\t%s\t%d\t0\t*\t=\t%d\t0\t%s\t%s\tRG:Z:g" %
                      (name, 0x1 | 0x4 | 0x80, contig, p1 + 1, p1 + 1, mutate(s2), qual(L))))
        continue
    # Mostly inward pairs; some outward (the left mate reverse) and some
    # on one strand.
    kind = rng.random()
    s1f, s2f = (0x20, 0x10) if kind < 0.84 else (0x10, 0x20) if kind < 0.92 else (0, 0)
    if rng.random() < 0.02:
        extra |= 0x400
    lines.append((contig, p1, "%s\t%d\t%s\t%d\t%d\t%s\t=\t%d\t%d\t%s\t%s\tMQ:i:%d\tRG:Z:g" %
                  (name, 0x1 | 0x2 | s1f | 0x40 | extra, contig, p1 + 1, mq1, c1, p2 + 1, tlen, mutate(s1), qual(L), mq2)))
    lines.append((contig, p2, "%s\t%d\t%s\t%d\t%d\t%s\t=\t%d\t%d\t%s\t%s\tMQ:i:%d\tRG:Z:g" %
                  (name, 0x1 | 0x2 | s2f | 0x80 | (extra & 0x400), contig, p2 + 1, mq2, c2, p1 + 1, -tlen, mutate(s2), qual(L), mq1)))
for i in range(400):
    contig, clen = rng.choice(contigs)
    p = rng.randint(0, clen - 200)
    s, c, _ = aligned(contig, p, 80)
    flag = rng.choice([0, 0x10, 0x200])
    lines.append((contig, p, "u%d\t%d\t%s\t%d\t%d\t%s\t*\t0\t0\t%s\t%s\tRG:Z:g" %
                  (i, flag, contig, p + 1, rng.choice([3, 30, 60]), c, mutate(s), qual(80))))
order = {n: k for k, (n, _) in enumerate(contigs)}
lines.sort(key=lambda t: (order[t[0]], t[1]))
with open(sys.argv[2], "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n")
    for n, l in contigs:
        f.write("@SQ\tSN:%s\tLN:%d\n" % (n, l))
    f.write("@RG\tID:g\tSM:s\tLB:l\n")
    for _, _, line in lines:
        f.write(line + "\n")
    for i in range(50):
        f.write("x%d\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:g\n" % (i, "".join(rng.choice("ACGTN") for _ in range(50)), qual(50)))
