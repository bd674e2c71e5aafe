#!/usr/bin/env python3
"""Writes a small random reference and a sample genome with planted
insertions and deletions (one insertion is a copy of another contig's
sequence), with the truth as a VCF and a BED.

Usage: make_longread_fixture.py OUTDIR [SEED]
Output: ref.fa (contigs 20 and 21), sample.fa (the planted genome),
truth.vcf (sequence form, GT 1/1), truth.bed (the regions of the events)."""
import os
import random
import sys

out = sys.argv[1]
seed = int(sys.argv[2]) if len(sys.argv) > 2 else 7
rng = random.Random(seed)
lens = {"20": 200000, "21": 60000}
ref = {c: "".join(rng.choice("ACGT") for _ in range(n)) for c, n in lens.items()}

# (position, kind, size): kept 20 kb apart, away from the ends.
events = [(15000, "DEL", 300), (35000, "INS", 500), (55000, "DEL", 2500), (75000, "INS", 1500),
          (95000, "DEL", 80), (115000, "INS", 120), (135000, "DEL", 6000), (160000, "LINK", 3000)]
truth = []
alt = []
last = 0
s20 = ref["20"]
for pos, kind, size in events:
    alt.append(s20[last:pos])
    if kind == "DEL":
        truth.append((pos, s20[pos - 1:pos + size], s20[pos - 1], "DEL", size))
        last = pos + size
    else:
        ins = ref["21"][20000:20000 + size] if kind == "LINK" else "".join(rng.choice("ACGT") for _ in range(size))
        alt.append(ins)
        truth.append((pos, s20[pos - 1], s20[pos - 1] + ins, "INS", size))
        last = pos
alt.append(s20[last:])


def fasta(path, seqs):
    with open(path, "w") as f:
        for name, s in seqs:
            f.write(">%s\n" % name)
            for i in range(0, len(s), 60):
                f.write(s[i:i + 60] + "\n")


fasta(os.path.join(out, "ref.fa"), [(c, ref[c]) for c in ("20", "21")])
fasta(os.path.join(out, "sample.fa"), [("20", "".join(alt)), ("21", ref["21"])])
with open(os.path.join(out, "truth.vcf"), "w") as f:
    f.write("##fileformat=VCFv4.2\n")
    for c, n in lens.items():
        f.write("##contig=<ID=%s,length=%d>\n" % (c, n))
    f.write('##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type">\n')
    f.write('##INFO=<ID=SVLEN,Number=1,Type=Integer,Description="Length">\n')
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample\n")
    for i, (pos, r, a, kind, size) in enumerate(truth):
        svlen = -size if kind == "DEL" else size
        f.write("20\t%d\tsv%d\t%s\t%s\t.\tPASS\tSVTYPE=%s;SVLEN=%d\tGT\t1/1\n" % (pos, i, r, a, kind, svlen))
with open(os.path.join(out, "truth.bed"), "w") as f:
    for pos, r, a, kind, size in truth:
        f.write("20\t%d\t%d\n" % (max(0, pos - 1000), pos + len(r) + 1000))
