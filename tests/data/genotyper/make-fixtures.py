#!/usr/bin/python3
"""Writes the Genotyper's synthetic end-to-end fixture into this directory.

ref.fa (+ .fai): two random contigs, chr1 (3,000 bases) and chr2 (1,500).
sample.bam (+ .bai): 2 x 100-base read pairs (insert about 300) of two
  diploid samples, S1 and S2 (one read group each), about 30x per sample,
  drawn from each sample's two haplotypes with 0.5% sequencing errors; base
  qualities mostly 30, some 10.
truth.vcf (+ bgzipped copy with .tbi): the planted variants with each
  sample's genotype.
dbsnp.vcf.gz (+ .tbi): the truth sites with IDs rs1, rs2, ... (sites only).

Deterministic: the same files every run (seeded generator).
Usage: tests/data/genotyper/make-fixtures.py   (needs samtools, bgzip, tabix)
"""
import os
import random
import subprocess

here = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20261217)

contigs = {"chr1": 3000, "chr2": 1500}
ref = {}
for name, n in contigs.items():
    ref[name] = "".join(rng.choice("ACGT") for _ in range(n))

# (contig, 1-based POS, REF, ALT, GT of S1, GT of S2); REF taken from the
# reference below so that it always matches.
plan = [
    ("chr1", 500, 1, "SNP", (0, 1), (1, 1)),
    ("chr1", 800, 1, "SNP", (0, 1), (0, 1)),
    ("chr1", 1200, 1, "SNP", (1, 1), (0, 0)),
    ("chr1", 1500, 3, "DEL", (0, 1), (0, 1)),   # anchor + 2 deleted bases
    ("chr1", 2000, 1, "INS", (0, 1), (1, 1)),   # anchor + 3 inserted bases
    ("chr1", 2500, 1, "SNP", (0, 0), (0, 1)),
    ("chr2", 700, 1, "SNP", (1, 1), (0, 1)),
    ("chr2", 1000, 4, "DEL", (1, 1), (0, 0)),   # anchor + 3 deleted bases
]
variants = []
for contig, pos, rlen, kind, g1, g2 in plan:
    if kind == "DEL" and ref[contig][pos - 1] == ref[contig][pos + rlen - 2]:
        # Nor left: the anchor differs from the last deleted base.
        seq = list(ref[contig])
        seq[pos - 1] = "ACGT"[("ACGT".index(seq[pos - 1]) + 1) % 4]
        ref[contig] = "".join(seq)
    r = ref[contig][pos - 1:pos - 1 + rlen]
    if kind == "SNP":
        alt = rng.choice([b for b in "ACGT" if b != r])
    elif kind == "DEL":
        alt = r[0]
    else:
        # Inserted bases that cannot slide left past the anchor.
        alt = r + "".join(rng.choice("ACGT") for _ in range(2)) + rng.choice([b for b in "ACGT" if b != r])
    variants.append((contig, pos, r, alt, g1, g2))

# Each deleted or inserted run must not be shiftable, so both tools agree on
# its position: make the base after the event differ from the event's first
# base.
def fix_shift():
    for contig, pos, r, alt, g1, g2 in variants:
        if len(r) != len(alt):
            seq = list(ref[contig])
            moved = r[1:] if len(r) > 1 else alt[1:]
            after = pos - 1 + len(r)
            if seq[after] == moved[0]:
                seq[after] = "ACGT"[("ACGT".index(moved[0]) + 1) % 4]
            ref[contig] = "".join(seq)
fix_shift()


def haplotype(contig, sample, h):
    """The haplotype's bases and, per base, the reference position it stands
    on (-1 for inserted bases), plus per reference position the haplotype
    offset."""
    seq = ref[contig]
    out, where = [], []
    i = 0
    events = sorted((v for v in variants if v[0] == contig), key=lambda v: v[1])
    for c, pos, r, alt, g1, g2 in events:
        gt = g1 if sample == 0 else g2
        if gt[h] == 0:
            continue
        p0 = pos - 1
        while i < p0:
            out.append(seq[i]); where.append(i); i += 1
        # Shared first base, then the difference.
        out.append(alt[0]); where.append(i)
        for k in range(1, len(alt)):
            if k < len(r):
                out.append(alt[k]); where.append(i + k)
            else:
                out.append(alt[k]); where.append(-1)
        i += len(r)
    while i < len(seq):
        out.append(seq[i]); where.append(i); i += 1
    return "".join(out), where


def cigar_of(where, a, b):
    """CIGAR and reference start of haplotype bases [a, b)."""
    ops = []
    prev = None
    start = None
    for k in range(a, b):
        w = where[k]
        if w < 0:
            op = "I"
        else:
            if start is None:
                start = w
            if prev is not None and w > prev + 1:
                ops.append(["D", w - prev - 1])
            op = "M"
            prev = w
        if ops and ops[-1][0] == op:
            ops[-1][1] += 1
        else:
            ops.append([op, 1])
    # A read must not begin or end with an insertion.
    while ops and ops[0][0] == "I":
        ops[0][0] = "S"
        break
    while ops and ops[-1][0] == "I":
        ops[-1][0] = "S"
        break
    return start, "".join("%d%s" % (n, o) for o, n in ops)


def revcomp(s):
    return s[::-1].translate(str.maketrans("ACGT", "TGCA"))


READ = 100
lines = []
header = ["@HD\tVN:1.6\tSO:unsorted"]
for name, n in contigs.items():
    header.append("@SQ\tSN:%s\tLN:%d" % (name, n))
header.append("@RG\tID:rg1\tSM:S1")
header.append("@RG\tID:rg2\tSM:S2")
serial = 0
for sample in (0, 1):
    for contig, n in contigs.items():
        haps = [haplotype(contig, sample, h) for h in (0, 1)]
        pairs = n * 30 // (2 * READ)
        for _ in range(pairs):
            seq, where = haps[rng.randrange(2)]
            insert = rng.randint(260, 340)
            if len(seq) < insert:
                continue
            f0 = rng.randrange(0, len(seq) - insert + 1)
            a1, b1 = f0, f0 + READ
            a2, b2 = f0 + insert - READ, f0 + insert
            serial += 1
            qn = "r%05d" % serial
            reads = []
            for (a, b) in ((a1, b1), (a2, b2)):
                bases = list(seq[a:b])
                quals = []
                for k in range(len(bases)):
                    if rng.random() < 0.005:
                        bases[k] = rng.choice([x for x in "ACGT" if x != bases[k]])
                    quals.append(10 if rng.random() < 0.05 else 30)
                start, cig = cigar_of(where, a, b)
                reads.append(("".join(bases), quals, start, cig))
            (s1, q1, p1, c1), (s2, q2, p2, c2) = reads
            tlen = (p2 + READ) - p1
            rg = "rg%d" % (sample + 1)
            for k, (s, q, p, c) in enumerate(reads):
                flag = 1 | 2 | (64 if k == 0 else 128) | (32 if k == 0 else 16)
                mpos = p2 if k == 0 else p1
                lines.append("\t".join([qn, str(flag), contig, str(p + 1), "60", c, "=", str(mpos + 1),
                                        str(tlen if k == 0 else -tlen), s,
                                        "".join(chr(x + 33) for x in q), "RG:Z:" + rg]))

with open(os.path.join(here, "ref.fa"), "w") as f:
    for name, seq in ref.items():
        f.write(">%s\n" % name)
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")
subprocess.check_call(["samtools", "faidx", os.path.join(here, "ref.fa")])

sam = os.path.join(here, "sample.sam")
with open(sam, "w") as f:
    f.write("\n".join(header) + "\n")
    f.write("\n".join(lines) + "\n")
bam = os.path.join(here, "sample.bam")
subprocess.check_call(["samtools", "sort", "--no-PG", "-o", bam, sam])
subprocess.check_call(["samtools", "index", bam])
os.remove(sam)

vhead = ["##fileformat=VCFv4.2"]
for name, n in contigs.items():
    vhead.append("##contig=<ID=%s,length=%d>" % (name, n))
vhead.append('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">')
with open(os.path.join(here, "truth.vcf"), "w") as f:
    f.write("\n".join(vhead) + "\n")
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n")
    for contig, pos, r, alt, g1, g2 in variants:
        f.write("\t".join([contig, str(pos), ".", ref[contig][pos - 1:pos - 1 + len(r)], alt, ".", "PASS", ".",
                           "GT", "%d/%d" % g1, "%d/%d" % g2]) + "\n")
truth = os.path.join(here, "truth.vcf")
subprocess.check_call("bgzip -c %s > %s.gz" % (truth, truth), shell=True)
subprocess.check_call(["tabix", "-f", "-p", "vcf", truth + ".gz"])
dbsnp = os.path.join(here, "dbsnp.vcf")
with open(dbsnp, "w") as f:
    f.write("\n".join(vhead[:-1]) + "\n")
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for k, (contig, pos, r, alt, g1, g2) in enumerate(variants):
        f.write("\t".join([contig, str(pos), "rs%d" % (k + 1), ref[contig][pos - 1:pos - 1 + len(r)], alt, ".",
                           "PASS", "."]) + "\n")
subprocess.check_call(["bgzip", "-f", dbsnp])
subprocess.check_call(["tabix", "-f", "-p", "vcf", dbsnp + ".gz"])
