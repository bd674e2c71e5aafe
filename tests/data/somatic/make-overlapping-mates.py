#!/usr/bin/env python3
"""A small tumor/normal pair for the mates-as-fragments rule: writes ref.fa,
tumor.sam, normal.sam and sites.txt into DIR (perfectly aligned 100-base
reads, quality 30, no errors).

Two somatic SNVs, each seen on 8 of the tumor's 40 fragments and on none of
the normal's 20:
- the first at 1001 (1-based) is covered by pairs whose two mates both span
  it (inserts of 100 to 140 bases), so each fragment there is two reads;
- the second at 3001 is covered by pairs of 400-base inserts, of which one
  mate spans it and the other lies 200 or more bases away.
Every read spans its site with at least 20 bases on each side.

sites.txt lists "POS REF ALT" per site.

usage: make-overlapping-mates.py DIR
"""
import os
import random
import sys

from snv_fixture import write_reference

out = sys.argv[1]
rng = random.Random(63)
L = 4000
ref = "".join(rng.choice("ACGT") for _ in range(L))
near, apart = 1000, 3000
alt = {p: {"A": "C", "C": "G", "G": "T", "T": "A"}[ref[p]] for p in (near, apart)}
mut = list(ref)
for p, a in alt.items():
    mut[p] = a
mut = "".join(mut)
write_reference(out, ref, alt, "sites.txt")


def pairs(site, n, carriers):
    """n fragments over the site as (first mate start, second mate start,
    insert, carries the ALT); every fifth of the first 5 * carriers carries
    it."""
    out = []
    for i in range(n):
        if site == near:
            d = rng.randint(0, 40)
            a = rng.randint(site - 79, site - 20 - d)
            b = a + d
        else:
            d = 300
            if rng.random() < 0.5:
                a = rng.randint(site - 79, site - 20)
            else:
                a = rng.randint(site - 79, site - 20) - d
            b = a + d
        out.append((a, b, d + 100, i % 5 == 0 and i < 5 * carriers))
    return out


def write(name, sample, carriers):
    with open(os.path.join(out, name), "w") as f:
        f.write("@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:%d\n" % L)
        f.write("@RG\tID:%s\tSM:%s\tPL:ILLUMINA\tLB:%s\n" % (sample, sample, sample))
        q = "?" * 100  # quality 30
        for site in (near, apart):
            for i, (a, b, ins, carrier) in enumerate(pairs(site, 40 if carriers else 20, carriers)):
                hap = mut if carrier else ref
                qn = "%s_%d_%d" % (sample, site + 1, i)
                f.write("%s\t99\tchr1\t%d\t60\t100M\t=\t%d\t%d\t%s\t%s\tRG:Z:%s\n" %
                        (qn, a + 1, b + 1, ins, hap[a:a + 100], q, sample))
                f.write("%s\t147\tchr1\t%d\t60\t100M\t=\t%d\t%d\t%s\t%s\tRG:Z:%s\n" %
                        (qn, b + 1, a + 1, -ins, hap[b:b + 100], q, sample))


write("tumor.sam", "TUMOR", 8)
write("normal.sam", "NORMAL", 0)
