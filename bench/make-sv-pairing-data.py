#!/usr/bin/env python3
"""Synthetic breakpoint evidence for timing the breakend pairing.

Usage: make-sv-pairing-data.py OUTDIR [RECORDS=200000] [PAIRS=1000] [SEED=1]

Writes OUTDIR/ref.fa.fai (four 50 Mb contigs), OUTDIR/ev.data.vcf.gz with
RECORDS breakpoint records (random sequences; every record qualifies for
pairing: rct above the support threshold, 20 to 100 anchored and 10 to 80
clipped bases) of which 2 x PAIRS are planted pairs that read one junction
from its two sides, and an empty OUTDIR/ev.mat.vcf.gz; both bgzipped and
indexed. Everything follows from the seed.
"""
import os
import random
import subprocess
import sys

out = sys.argv[1]
n = int(sys.argv[2]) if len(sys.argv) > 2 else 200000
pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
os.makedirs(out, exist_ok=True)
contigs = [("chr%d" % i, 50000000) for i in range(1, 5)]
with open(os.path.join(out, "ref.fa.fai"), "w") as f:
    for c, length in contigs:
        f.write("%s\t%d\t0\t60\t61\n" % (c, length))


def text(k):
    return "".join(rng.choice("ACGT") for _ in range(k))


recs = []


def add(contig, pos, side, clip, anchor):
    rct = rng.randrange(13, 20)
    recs.append((contig, pos, "end=%d;rct=%d;type=%s;ref=%s;alt=%s;tmapq=%d;rd=%d" %
                 (pos + 1, rct, side, anchor, clip, rct * 60, rct + 20)))


for k in range(pairs):
    left, right = text(60), text(60)
    add(rng.choice(contigs)[0], rng.randrange(1000, 49000000), "R", right[:40], left)
    add(rng.choice(contigs)[0], rng.randrange(1000, 49000000), "L", left[20:], right)
while len(recs) < n:
    add(rng.choice(contigs)[0], rng.randrange(1000, 49000000), rng.choice("LR"), text(rng.randrange(10, 81)),
        text(rng.randrange(20, 101)))
order = {c: i for i, (c, _) in enumerate(contigs)}
recs.sort(key=lambda r: (order[r[0]], r[1]))
head = ["##fileformat=VCFv4.2"] + ["##contig=<ID=%s,length=%d>" % c for c in contigs]
for key, typ in (("end", "Integer"), ("rct", "Integer"), ("type", "String"), ("ref", "String"),
                 ("alt", "String"), ("tmapq", "Integer"), ("rd", "Integer")):
    head.append('##INFO=<ID=%s,Number=1,Type=%s,Description="%s">' % (key, typ, key))
head.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO")
for name, rows in (("ev.data.vcf", recs), ("ev.mat.vcf", [])):
    path = os.path.join(out, name)
    with open(path, "w") as f:
        f.write("\n".join(head) + "\n")
        for c, p, info in rows:
            f.write("%s\t%d\t*\t*\t*\t.\t.\t%s\n" % (c, p, info))
    subprocess.run(["bgzip", "-f", path], check=True)
    subprocess.run(["tabix", "-f", "-p", "vcf", path + ".gz"], check=True)
