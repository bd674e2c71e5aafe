#!/usr/bin/env python3
"""A small, error-free tumor/normal read set with planted structural variants.

Usage: make_sv_fixture.py OUTDIR [SEED] [full]

Writes OUTDIR/ref.fa (contigs "chr1" and "chr_2"), OUTDIR/tumor.fq.gz style
pairs and, after bwa mem and samtools, OUTDIR/tn.bam (+ .bai) with read groups
T (SM TUMOR) and N (SM NORMAL), plus OUTDIR/truth.tsv: one line per planted
somatic breakpoint, "contig<TAB>pos0<TAB>side" (the 0-based position right of
the junction), and the events as OUTDIR/somatic.vcf and OUTDIR/germline.vcf. The tumor genome carries the somatic events and the germline
ones; the normal genome only the germline ones. Everything follows from the
seed: the same files on every run.

With "full" the tumor genome also carries two inversions, two insertions, a
reciprocal translocation between the contigs, and a deletion with one end
in a 3 kb stretch of chr1 (20000-23000) that is copied over chr_2 at 4000, listed in OUTDIR/events.tsv
as "kind<TAB>contig<TAB>start<TAB>end<TAB>contig2<TAB>pos2" (0-based).

With "long" the tumor genome carries what "full" plants and two insertions
longer than a read pair's reach (400 bases at chr1:10000, 300 at chr1:34000),
whose reads have unmapped mates; OUTDIR/somatic-sv.vcf lists the
translocation (CHR2, END) and those two insertions. With "germline" the tumor
genome is the germline genome: no somatic event at all.

With a fourth argument "snv" the tumor genome also carries somatic SNVs and
short indels (OUTDIR/somatic-small.vcf), some within 1 kb of a planted
structural variant and some far from any.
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
mode = sys.argv[3] if len(sys.argv) > 3 else ""
if mode in ("full", "long"):
    # A 3 kb stretch of chr1 copied over chr_2: reads there map with MAPQ 0.
    ref["chr_2"] = ref["chr_2"][:4000] + ref["chr1"][20000:23000] + ref["chr_2"][7000:]

# (contig, start, end, kind) on reference coordinates, half-open.
somatic = [("chr1", 15000, 15800, "DEL"), ("chr1", 30000, 30500, "DUP"), ("chr_2", 8000, 8400, "DEL"),
           ("chr_2", 16000, 18000, "DUP")]
germline = [("chr1", 45000, 45300, "DEL")]
full = mode in ("full", "long")
extra_rng = random.Random(seed + 1000)
# Inversions and insertions (the inserted bases are the fourth field) and
# one reciprocal translocation: chr1 cut at 52000, chr_2 at 21000.
extra = [("chr1", 5000, 6000, "INV"), ("chr_2", 12000, 13200, "INV"),
         ("chr1", 38000, 38000, "INS", "".join(extra_rng.choice("ACGT") for _ in range(80))),
         ("chr_2", 3000, 3000, "INS", "".join(extra_rng.choice("ACGT") for _ in range(60))),
         # A deletion whose left end lies in the copied stretch.
         ("chr1", 22000, 23500, "DEL")] if full else []
translocation = ("chr1", 52000, "chr_2", 21000) if full else None
if mode == "long":
    extra += [("chr1", 10000, 10000, "INS", "".join(extra_rng.choice("ACGT") for _ in range(400))),
              ("chr1", 34000, 34000, "INS", "".join(extra_rng.choice("ACGT") for _ in range(300)))]
if mode == "germline":
    somatic = []
# Somatic SNVs and short indels (0-based position, REF length, inserted
# bases): left of the translocation's cuts, so its shifts hold.
small = []
if len(sys.argv) > 4 and sys.argv[4] == "snv":
    small = [("chr1", 14500, 14501, "SNV"), ("chr1", 25000, 25001, "SNV"), ("chr1", 37600, 37601, "SNV"),
             ("chr1", 27000, 27003, "DEL"), ("chr1", 42000, 42001, "INS"), ("chr_2", 10000, 10001, "SNV"),
             ("chr_2", 15500, 15501, "SNV")]


def apply(events):
    g = dict(ref)
    for c in contigs:
        evs = sorted((e for e in events if e[0] == c), key=lambda e: -e[1])
        s = g[c]
        for e in evs:
            _, a, b, kind = e[:4]
            if kind == "DEL":
                s = s[:a] + s[b:]
            elif kind == "DUP":
                s = s[:b] + s[a:b] + s[b:]
            elif kind == "INV":
                s = s[:a] + comp(s[a:b]) + s[b:]
            elif kind == "SNV":
                s = s[:a] + e[4] + s[b:]
            else:
                s = s[:a] + e[4] + s[a:]
        g[c] = s
    return g


def translocate(g):
    if not translocation:
        return g
    c1, p1, c2, p2 = translocation
    a, b = g[c1], g[c2]
    # Positions are on the reference; the events above all lie left of the
    # cuts or on other stretches, so shift the cuts by the length change
    # left of them.
    d1 = len(a) - len(ref[c1])
    d2 = len(b) - len(ref[c2])
    q1, q2 = p1 + d1, p2 + d2
    return {"tra1": a[:q1] + b[q2:], "tra2": b[:q2] + a[q1:]}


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
# The small events' bases: an SNV's new base, a deletion keeps its first
# base, an insertion adds two after it.
small = [(c, a, b, k, {"SNV": "ACGT"[("ACGT".index(ref[c][a]) + 1) % 4], "DEL": ref[c][a], "INS": ref[c][a] + "GT"}[k])
         for c, a, b, k in small]
small_events = [(c, a + 1, b, "DEL") if k == "DEL" else (c, a + 1, a + 1, "INS", "GT") if k == "INS" else
                (c, a, b, "SNV", alt) for c, a, b, k, alt in small]
for tag, genome in (("T", translocate(apply(somatic + germline + extra + small_events))), ("N", apply(germline))):
    with open(os.path.join(out, tag + "_1.fq"), "w") as f1, open(os.path.join(out, tag + "_2.fq"), "w") as f2:
        reads(genome, tag, 30, f1, f2)
with open(os.path.join(out, "truth.tsv"), "w") as f:
    for c, a, b, kind in somatic:
        if kind == "DEL":
            f.write("%s\t%d\tR\n%s\t%d\tL\n" % (c, a, c, b))
        else:
            f.write("%s\t%d\tR\n%s\t%d\tL\n" % (c, b, c, a))

if full:
    with open(os.path.join(out, "events.tsv"), "w") as f:
        for e in extra:
            f.write("%s\t%s\t%d\t%d\t.\t0\n" % (e[3], e[0], e[1], e[2]))
        c1, p1, c2, p2 = translocation
        f.write("TRA\t%s\t%d\t%d\t%s\t%d\n" % (c1, p1, p1, c2, p2))

if mode == "long":
    with open(os.path.join(out, "somatic-sv.vcf"), "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for c, n in contigs.items():
            f.write("##contig=<ID=%s,length=%d>\n" % (c, n))
        f.write('##INFO=<ID=END,Number=1,Type=Integer,Description="End">\n'
                '##INFO=<ID=CHR2,Number=1,Type=String,Description="Second contig">\n'
                '##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type">\n'
                "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        # The record sits at the smaller position: END below POS is not valid.
        c1, p1, c2, p2 = translocation
        if p2 < p1:
            c1, p1, c2, p2 = c2, p2, c1, p1
        f.write("%s\t%d\t.\t%s\t<TRA>\t.\tPASS\tSVTYPE=TRA;CHR2=%s;END=%d\n" % (c1, p1, ref[c1][p1 - 1], c2, p2))
        for e in extra[-2:]:
            f.write("%s\t%d\t.\t%s\t<INS>\t.\tPASS\tSVTYPE=INS;END=%d\n" % (e[0], e[1], ref[e[0]][e[1] - 1], e[1]))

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


if small:
    with open(os.path.join(out, "somatic-small.vcf"), "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for c, n in contigs.items():
            f.write("##contig=<ID=%s,length=%d>\n" % (c, n))
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for c, a, b, k, alt in small:
            f.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\n" % (c, a + 1, ref[c][a:b], alt))


def sh(cmd):
    subprocess.run(cmd, shell=True, check=True, cwd=out, stderr=subprocess.DEVNULL)


sh("bwa index ref.fa && samtools faidx ref.fa")
for tag, sm in (("T", "TUMOR"), ("N", "NORMAL")):
    sh("bwa mem -t 1 -R '@RG\\tID:%s\\tSM:%s' ref.fa %s_1.fq %s_2.fq | samtools sort -o %s.bam -" %
       (tag, sm, tag, tag, tag))
sh("samtools merge -f tn.bam T.bam N.bam && samtools index tn.bam && rm -f T.bam N.bam *_1.fq *_2.fq")
