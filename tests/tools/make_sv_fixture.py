#!/usr/bin/env python3
"""A small, error-free tumor/normal read set with planted structural variants.

Usage: make_sv_fixture.py OUTDIR [SEED]

Writes OUTDIR/ref.fa (contigs "chr1" and "chr_2"), OUTDIR/tumor.fq.gz style
pairs and, after bwa mem and samtools, OUTDIR/tn.bam (+ .bai) with read groups
T (SM TUMOR) and N (SM NORMAL), plus OUTDIR/truth.tsv: one line per planted
somatic breakpoint, "contig<TAB>pos0<TAB>side" (the 0-based position right of
the junction), and the events as OUTDIR/somatic.vcf and OUTDIR/germline.vcf. The tumor genome carries the somatic events and the germline
ones; the normal genome only the germline ones. Everything follows from the
seed: the same files on every run.
"""
import os
import random
import subprocess
import sys

out = sys.argv[1]
seed = int(sys.argv[2]) if len(sys.argv) > 2 else 7
rng = random.Random(seed)
os.makedirs(out, exist_ok=True)

contigs = {"chr1": 60000, "chr_2": 25000}
ref = {c: "".join(rng.choice("ACGT") for _ in range(n)) for c, n in contigs.items()}

# (contig, start, end, kind) on reference coordinates, half-open.
somatic = [("chr1", 15000, 15800, "DEL"), ("chr1", 30000, 30500, "DUP"), ("chr_2", 8000, 8400, "DEL"),
           ("chr_2", 16000, 18000, "DUP")]
germline = [("chr1", 45000, 45300, "DEL")]


def apply(events):
    g = dict(ref)
    for c in contigs:
        evs = sorted((e for e in events if e[0] == c), key=lambda e: -e[1])
        s = g[c]
        for _, a, b, kind in evs:
            s = s[:a] + s[b:] if kind == "DEL" else s[:b] + s[a:b] + s[b:]
        g[c] = s
    return g


def comp(s):
    return s[::-1].translate(str.maketrans("ACGT", "TGCA"))


def reads(genome, tag, cov, f1, f2):
    n = 0
    for c, s in genome.items():
        pairs = len(s) * cov // 200
        for _ in range(pairs):
            isize = int(rng.gauss(350, 30))
            a = rng.randrange(0, len(s) - isize)
            frag = s[a:a + isize]
            r1, r2 = frag[:100], comp(frag[-100:])
            if rng.random() < 0.5:
                r1, r2 = r2, r1
            name = "%s_%s_%d" % (tag, c, n)
            n += 1
            f1.write("@%s\n%s\n+\n%s\n" % (name, r1, "I" * 100))
            f2.write("@%s\n%s\n+\n%s\n" % (name, r2, "I" * 100))


with open(os.path.join(out, "ref.fa"), "w") as f:
    for c, s in ref.items():
        f.write(">%s\n" % c)
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")
for tag, genome in (("T", apply(somatic + germline)), ("N", apply(germline))):
    with open(os.path.join(out, tag + "_1.fq"), "w") as f1, open(os.path.join(out, tag + "_2.fq"), "w") as f2:
        reads(genome, tag, 30, f1, f2)
with open(os.path.join(out, "truth.tsv"), "w") as f:
    for c, a, b, kind in somatic:
        if kind == "DEL":
            f.write("%s\t%d\tR\n%s\t%d\tL\n" % (c, a, c, b))
        else:
            f.write("%s\t%d\tR\n%s\t%d\tL\n" % (c, b, c, a))

for name, events in (("somatic.vcf", somatic), ("germline.vcf", germline)):
    with open(os.path.join(out, name), "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for c, n in contigs.items():
            f.write("##contig=<ID=%s,length=%d>\n" % (c, n))
        f.write('##INFO=<ID=END,Number=1,Type=Integer,Description="End">\n'
                '##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type">\n'
                "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for c, a, b, kind in events:
            f.write("%s\t%d\t.\t%s\t<%s>\t.\tPASS\tSVTYPE=%s;END=%d\n" % (c, a + 1, ref[c][a], kind, kind, b))


def sh(cmd):
    subprocess.run(cmd, shell=True, check=True, cwd=out, stderr=subprocess.DEVNULL)


sh("bwa index ref.fa && samtools faidx ref.fa")
for tag, sm in (("T", "TUMOR"), ("N", "NORMAL")):
    sh("bwa mem -t 1 -R '@RG\\tID:%s\\tSM:%s' ref.fa %s_1.fq %s_2.fq | samtools sort -o %s.bam -" %
       (tag, sm, tag, tag, tag))
sh("samtools merge -f tn.bam T.bam N.bam && samtools index tn.bam && rm -f T.bam N.bam *_1.fq *_2.fq")
