#!/usr/bin/env python3
"""Single-breakend calls with breakend haplotypes, as a variant caller writes
them for soft-clipped reads, cut from a genome with planted junctions.

Usage: make_bndhap_fixture.py OUTDIR [SEED] [JUNCTIONS] [DECOYS]

Writes OUTDIR/ref.fa (contigs "chr1", "chr2" and "chr10"), OUTDIR/bnd.vcf
(sorted, one sample "TUMOR" with GT:AD) and OUTDIR/truth.tsv, one line per
record: "id<TAB>contig<TAB>pos<TAB>mate_contig<TAB>mate_pos" (1-based; the
mate columns are "." for a record that must stay unmated).

Each junction (deletion, tandem duplication, inversion side, translocation;
JUNCTIONS of them, 40 by default) gives two records, one at each side: the
ALT holds the anchor base and the clipped bases (the bases across the
junction, with the junction's inserted bases), INFO "BNDHAP" the 40 aligned
bases at the anchor, a bar and the CIGAR of the whole clip ("40M25S" or
"25S40M"). Decoys (DECOYS of them, 20 by default) stay unmated: random
clips, pairs whose support is too low, pairs whose clip is a short repeat,
and novel insertions (the two sides face each other at adjacent bases).
Everything follows from the seed.
"""
import os
import random
import sys

out = sys.argv[1]
seed = int(sys.argv[2]) if len(sys.argv) > 2 else 11
njunctions = int(sys.argv[3]) if len(sys.argv) > 3 else 40
ndecoys = int(sys.argv[4]) if len(sys.argv) > 4 else 20
rng = random.Random(seed)
os.makedirs(out, exist_ok=True)

ANCHOR = 40  # aligned bases of each haplotype
SPACING = 400  # bases between planted positions, so records never share one
slots = 2 * njunctions + 2 * ndecoys + 10
per_contig = slots // 2 + 20
length = max(20000, per_contig * SPACING + 2000)
names = ["chr1", "chr2", "chr10"]
ref = {c: "".join(rng.choice("ACGT") for _ in range(length)) for c in names}

COMP = str.maketrans("ACGTN", "TGCAN")


def rc(s):
    return s.translate(COMP)[::-1]


# Free positions (0-based), one per slot, shuffled, per contig.
free = {c: [1000 + k * SPACING for k in range(per_contig) if 1000 + k * SPACING < length - 1000] for c in names}
for c in names:
    rng.shuffle(free[c])


def take(contig=None):
    if contig is None:
        contig = rng.choice([c for c in names if free[c]])
    return (contig, free[contig].pop())


records = []  # (contig, pos0, id, ref, alt, bndhap, ad_alt, mate)


def side(contig, p, ends_at_p, following, rid, support=8, mate=None):
    """The record of one junction side at p (0-based). ends_at_p: the kept
    reference ends at p (the junction is on its right); following: the
    bases after the kept part, read away from it towards the junction."""
    base = ref[contig][p]
    c = len(following)
    if ends_at_p:
        alt = base + following + "."
        hap = ref[contig][p - ANCHOR + 1:p + 1] + "|%dM%dS" % (ANCHOR, c)
    else:
        alt = "." + rc(following) + base
        hap = ref[contig][p:p + ANCHOR] + "|%dS%dM" % (c, ANCHOR)
    records.append((contig, p, rid, base, alt, hap, support, mate))


def kept(contig, p, ends_at_p, n):
    """n bases of a side's kept reference next to the junction, read towards
    the junction."""
    s = ref[contig]
    return s[p - n + 1:p + 1] if ends_at_p else rc(s[p:p + n])


def junction(a, b, ins, rid, clip=25, support=8, mated=True):
    """Joins side a = (contig, p, ends_at_p) to side b the same way (b's
    ends_at_p read on its own strand), with `ins` between them."""
    (ca, pa, ea), (cb, pb, eb) = a, b
    # Derived sequence: kept(a) + ins + rc(kept(b)).
    fa = ins + rc(kept(cb, pb, eb, clip))
    fb = rc(ins) + rc(kept(ca, pa, ea, clip))
    side(ca, pa, ea, fa, rid + "a", support, (cb, pb + 1) if mated else None)
    side(cb, pb, eb, fb, rid + "b", support, (ca, pa + 1) if mated else None)


def rand_bases(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


kinds = ["DEL", "DUP", "INV", "TRA"]
for k in range(njunctions):
    kind = kinds[k % len(kinds)]
    ins = rand_bases(rng.choice([0, 0, 1, 3, 8]))
    p1, p2 = take(), take()
    if kind in ("DEL", "DUP", "INV"):
        # Both sides on one contig.
        free[p2[0]].append(p2[1])
        p2 = take(p1[0])
    lo, hi = sorted([p1, p2], key=lambda x: (names.index(x[0]), x[1]))
    if kind == "DEL" or kind == "TRA":
        # ...lo] joined to [hi...
        junction((lo[0], lo[1], True), (hi[0], hi[1], False), ins, "j%d" % k)
    elif kind == "DUP":
        # ...hi] joined to [lo...
        junction((hi[0], hi[1], True), (lo[0], lo[1], False), ins, "j%d" % k)
    else:
        # One side of an inversion: ...lo] joined to the reverse of ...hi].
        junction((lo[0], lo[1], True), (hi[0], hi[1], True), ins, "j%d" % k)

for k in range(ndecoys):
    kind = k % 4
    rid = "d%d" % k
    if kind == 0:
        c, p = take()
        side(c, p, rng.random() < 0.5, rand_bases(25), rid)
    elif kind == 1:
        # A true junction whose support (AD 2, support 1) is below the default.
        lo, hi = take(), take()
        junction((lo[0], lo[1], True), (hi[0], hi[1], False), "", rid, support=2, mated=False)
    elif kind == 2:
        # Two clips of one short repeat unit facing each other.
        (c1, p1), (c2, p2) = take(), take()
        unit = rand_bases(rng.choice([1, 2, 3]))
        side(c1, p1, True, (unit * 30)[:25], rid + "a")
        side(c2, p2, False, (rc(unit) * 30)[:25], rid + "b")
    else:
        # A novel insertion: its two sides face each other at adjacent bases.
        c, p = take()
        junction((c, p, True), (c, p + 1, False), rand_bases(12), rid, mated=False)

records.sort(key=lambda r: (names.index(r[0]), r[1]))
with open(os.path.join(out, "ref.fa"), "w") as f:
    for c in names:
        f.write(">%s\n" % c)
        for i in range(0, length, 60):
            f.write(ref[c][i:i + 60] + "\n")
with open(os.path.join(out, "bnd.vcf"), "w") as f:
    f.write("##fileformat=VCFv4.2\n")
    for c in names:
        f.write("##contig=<ID=%s,length=%d>\n" % (c, length))
    f.write('##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type of structural variant">\n')
    f.write('##INFO=<ID=BNDHAP,Number=A,Type=String,Description="Aligned part of the breakend haplotype">\n')
    f.write('##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">\n')
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    f.write('##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\n")
    for c, p, rid, base, alt, hap, ad, _ in records:
        f.write("%s\t%d\t%s\t%s\t%s\t50\tPASS\tSVTYPE=BND;BNDHAP=%s;DP=%d\tGT:AD\t0/1:10,%d\n" %
                (c, p + 1, rid, base, alt, hap, 10 + ad, ad))
with open(os.path.join(out, "truth.tsv"), "w") as f:
    for c, p, rid, _, _, _, _, mate in records:
        f.write("%s\t%s\t%d\t%s\t%s\n" % (rid, c, p + 1, mate[0] if mate else ".", mate[1] if mate else "."))
