#!/usr/bin/python3
"""Spliced RNA alignments with a known truth, written by hand with pysam.

Usage: make_rna_fixture.py OUTDIR [SEED]

Writes OUTDIR/ref.fa (+ .fai) and OUTDIR/rna.bam (+ .bai): read pairs drawn
from the transcripts of a seeded gene model (2 to 6 exons per gene), aligned
with N operations across their introns, with sequencing errors, a few
insertions and deletions, soft clips, reads whose last bases really belong
to the next exon but lie aligned into the intron (overhangs, some of which
happen to match the intron), mapping qualities of 255 for most reads, NM
and MD tags computed from the reference, secondary and duplicate flags on a
few reads, and unmapped reads (placed beside their mates and unplaced).
"""
import os
import random
import sys

import pysam

out = sys.argv[1]
seed = int(sys.argv[2]) if len(sys.argv) > 2 else 7
rng = random.Random(seed)
os.makedirs(out, exist_ok=True)

CONTIGS = [("chr1", 60000), ("chr2", 25000)]
ref = {}
for name, length in CONTIGS:
    ref[name] = "".join(rng.choice("ACGT") for _ in range(length))
with open(os.path.join(out, "ref.fa"), "w") as f:
    for name, length in CONTIGS:
        f.write(">%s\n" % name)
        seq = ref[name]
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")
pysam.faidx(os.path.join(out, "ref.fa"))

# Gene model: exons [start, end) in genome order.
genes = []
for name, length in CONTIGS:
    pos = 500
    while pos < length - 8000:
        exons = []
        n = rng.randint(2, 6)
        p = pos
        for _ in range(n):
            elen = rng.randint(60, 300)
            exons.append((p, p + elen))
            p += elen + rng.randint(150, 1500)
        if exons[-1][1] >= length - 500:
            break
        genes.append((name, exons))
        pos = exons[-1][1] + rng.randint(300, 2000)


def transcript(contig, exons):
    seq = "".join(ref[contig][a:b] for a, b in exons)
    coords = [g for a, b in exons for g in range(a, b)]
    return seq, coords


def cigar_of(coords):
    """M and N runs of consecutive genome coordinates."""
    ops = []
    run = 1
    for i in range(1, len(coords)):
        gap = coords[i] - coords[i - 1] - 1
        if gap == 0:
            run += 1
        else:
            ops.append((0, run))
            ops.append((3, gap))
            run = 1
    ops.append((0, run))
    return ops


def nm_md(contig, pos, cigar, seq):
    r = ref[contig]
    nm = 0
    md = []
    match = 0
    q = 0
    p = pos
    for op, n in cigar:
        if op in (0, 7, 8):
            for k in range(n):
                if seq[q + k] != r[p + k]:
                    md.append(str(match))
                    md.append(r[p + k])
                    match = 0
                    nm += 1
                else:
                    match += 1
            q += n
            p += n
        elif op == 1:
            nm += n
            q += n
        elif op == 2:
            md.append(str(match))
            md.append("^" + r[p:p + n])
            match = 0
            nm += n
            p += n
        elif op == 3:
            p += n
        elif op == 4:
            q += n
    md.append(str(match))
    return nm, "".join(md)


READ_LEN = 76
header = {"HD": {"VN": "1.6", "SO": "coordinate"},
          "SQ": [{"SN": n, "LN": l} for n, l in CONTIGS],
          "RG": [{"ID": "rg1", "SM": "sample1"}]}
records = []


def make_read(contig, tseq, tcoords, tstart, reverse, qname, first):
    """One aligned read of the transcript from tstart, READ_LEN long."""
    seq = list(tseq[tstart:tstart + READ_LEN])
    coords = list(tcoords[tstart:tstart + READ_LEN])
    n = len(seq)
    for i in range(n):
        if rng.random() < 0.006:
            seq[i] = rng.choice([b for b in "ACGT" if b != seq[i]])
    cigar = cigar_of(coords)
    pos = coords[0]
    kind = rng.random()
    # An end that belongs to the next exon, aligned on into the intron.
    if kind < 0.12 and len(cigar) >= 3:
        last_n = max(i for i, (op, _) in enumerate(cigar) if op == 3)
        tail = sum(l for op, l in cigar[last_n + 1:])
        if tail <= 12:
            before = cigar[:last_n - 1]
            m_len = cigar[last_n - 1][1] + tail
            cigar = before + [(0, m_len)]
    elif kind < 0.24 and len(cigar) >= 3:
        first_n = min(i for i, (op, _) in enumerate(cigar) if op == 3)
        head = cigar[0][1]
        if head <= 12:
            after = cigar[first_n + 1:]
            pos = coords[head] - head
            cigar = [(0, head + after[0][1])] + after[1:]
    elif kind < 0.30:
        clip = rng.randint(2, 8)
        for i in range(clip):
            seq[i] = rng.choice("ACGT")
        op0, l0 = cigar[0]
        if l0 > clip + 2:
            cigar = [(4, clip), (0, l0 - clip)] + cigar[1:]
            pos += clip
    elif kind < 0.34 and len(cigar) == 1:
        # Two inserted bases in the middle of an unspliced read.
        k = n // 2
        seq = seq[:k] + ["A", "C"] + seq[k:-2]
        cigar = [(0, k), (1, 2), (0, n - k - 2)]
    elif kind < 0.38 and len(cigar) == 1:
        # Two deleted reference bases: the read's bases after them move on.
        k = n // 2
        rest = "".join(ref[contig][c + 2] for c in coords[k:])
        seq = seq[:k] + list(rest)
        cigar = [(0, k), (2, 2), (0, n - k)]
    seqs = "".join(seq)
    a = pysam.AlignedSegment()
    a.query_name = qname
    a.reference_id = [c for c, _ in CONTIGS].index(contig)
    a.reference_start = pos
    a.cigartuples = cigar
    a.query_sequence = seqs
    a.query_qualities = pysam.qualitystring_to_array("".join(chr(33 + rng.randint(12, 40)) for _ in seqs))
    a.mapping_quality = 255 if rng.random() < 0.75 else rng.choice([60, 3, 0, 1])
    flag = 0x1 | 0x2 | (0x40 if first else 0x80) | (0x10 if reverse else 0x20)
    a.flag = flag
    nm, md = nm_md(contig, pos, cigar, seqs)
    a.set_tag("NM", nm)
    a.set_tag("MD", md)
    a.set_tag("RG", "rg1")
    return a


count = 0
for contig, exons in genes:
    tseq, tcoords = transcript(contig, exons)
    tlen = len(tseq)
    if tlen < 260:
        continue
    pairs = tlen // 12
    for _ in range(pairs):
        frag = rng.randint(180, 260)
        if frag > tlen:
            continue
        start = rng.randint(0, tlen - frag)
        qname = "p%05d" % count
        count += 1
        r1 = make_read(contig, tseq, tcoords, start, False, qname, True)
        r2 = make_read(contig, tseq, tcoords, start + frag - READ_LEN, True, qname, False)
        for x, y in ((r1, r2), (r2, r1)):
            x.next_reference_id = y.reference_id
            x.next_reference_start = y.reference_start
            x.template_length = (y.reference_end - x.reference_start) if x is r1 else -(x.reference_end - y.reference_start)
        u = rng.random()
        if u < 0.02:
            r1.flag |= 0x400
            r2.flag |= 0x400
        elif u < 0.03:
            r2.flag |= 0x100
            if rng.random() < 0.5:
                # Stored without its bases, as aligners often write them.
                r2.query_sequence = None
        elif u < 0.05:
            # The mate is unmapped, placed beside its partner.
            r2.flag = 0x1 | 0x4 | 0x80 | (r2.flag & 0x10)
            r2.reference_start = r1.reference_start
            r2.cigartuples = None
            r2.mapping_quality = 0
            r2.template_length = 0
            for t in ("NM", "MD"):
                r2.set_tag(t, None)
            r1.flag = (r1.flag | 0x8) & ~0x2
            r1.next_reference_start = r1.reference_start
            r1.template_length = 0
        records.append(r1)
        records.append(r2)

unsorted = os.path.join(out, "unsorted.bam")
with pysam.AlignmentFile(unsorted, "wb", header=header) as f:
    for r in records:
        f.write(r)
    # Unplaced pairs.
    for i in range(6):
        for first in (True, False):
            a = pysam.AlignedSegment()
            a.query_name = "u%03d" % i
            a.flag = 0x1 | 0x4 | 0x8 | (0x40 if first else 0x80)
            a.reference_id = -1
            a.reference_start = -1
            a.next_reference_id = -1
            a.next_reference_start = -1
            a.query_sequence = "".join(rng.choice("ACGT") for _ in range(READ_LEN))
            a.query_qualities = pysam.qualitystring_to_array("I" * READ_LEN)
            a.set_tag("RG", "rg1")
            f.write(a)
pysam.sort("-o", os.path.join(out, "rna.bam"), unsorted)
pysam.index(os.path.join(out, "rna.bam"))
os.remove(unsorted)
