#!/usr/bin/env python3
"""A small, seeded tumor BAM for read-orientation counting:

    make_orientation_fixture.py OUTDIR [ARTIFACT_RATE]

OUTDIR/ref.fa (chr1 of 6,000 random bases, chrT of one base) and
OUTDIR/reads.bam (+ .bai): read pairs of 2x75 over chr1 from read group
rgT (sample TUMOR) and a few from rgN (sample OTHER), with fragments from 50
to 400 bases (short ones read into adapter), deletions, insertions, soft
clips, qualities around the threshold (19, 20, 21), mapping qualities below
and above the filters, a few unpaired, duplicate, secondary and QC-failed
records, sequencing errors and heterozygous sites. With ARTIFACT_RATE > 0
that share of F1R2 reads shows T over every reference G (the classic
oxidation artifact of library preparation).
"""
import os
import random
import sys

import pysam

out = sys.argv[1]
artifact = float(sys.argv[2]) if len(sys.argv) > 2 else 0.0
rng = random.Random(6969)
# Its own stream: the artifact set has the same reads as the clean one.
art_rng = random.Random(7070)
os.makedirs(out, exist_ok=True)
L = 6000
ref = ''.join(rng.choice('ACGT') for _ in range(L))
with open(os.path.join(out, 'ref.fa'), 'w') as f:
    f.write('>chr1\n')
    for i in range(0, L, 60):
        f.write(ref[i:i + 60] + '\n')
    f.write('>chrT\nA\n')
pysam.faidx(os.path.join(out, 'ref.fa'))

hets = {p: rng.choice([b for b in 'ACGT' if b != ref[p]]) for p in rng.sample(range(L), 40)}
header = {
    'HD': {'VN': '1.6', 'SO': 'unsorted'},
    'SQ': [{'SN': 'chr1', 'LN': L}, {'SN': 'chrT', 'LN': 1}],
    'RG': [{'ID': 'rgT', 'SM': 'TUMOR'}, {'ID': 'rgN', 'SM': 'OTHER'}],
}
RLEN = 75
QUALS = [2, 15, 19, 20, 21, 21, 25, 30, 30, 35, 37, 37, 37, 37]


def cigar_for():
    r = rng.random()
    if r < 0.12:
        a = rng.randint(5, 60)
        return [(0, a), (2, rng.randint(1, 3)), (0, RLEN - a)]
    if r < 0.2:
        a = rng.randint(5, 60)
        n = rng.randint(1, 3)
        return [(0, a), (1, n), (0, RLEN - a - n)]
    if r < 0.25:
        s = rng.randint(2, 10)
        return [(4, s), (0, RLEN - s)]
    if r < 0.27:
        # A one-base match between a deletion and an insertion.
        return [(0, 30), (2, 1), (0, 1), (1, 1), (0, RLEN - 32)]
    return [(0, RLEN)]


def read_bases(pos, cigar, f1r2, hap):
    seq = []
    p = pos
    for op, n in cigar:
        if op == 0:
            for i in range(n):
                b = ref[p + i] if p + i < L else 'A'
                if p + i in hets and hap:
                    b = hets[p + i]
                if artifact and f1r2 and b == 'G' and art_rng.random() < artifact:
                    b = 'T'
                if rng.random() < 0.01:
                    b = rng.choice('ACGTN')
                seq.append(b)
            p += n
        elif op == 2:
            p += n
        else:
            seq.extend(rng.choice('ACGT') for _ in range(n))
    return ''.join(seq), p


def ref_len(cigar):
    return sum(n for op, n in cigar if op in (0, 2))


records = []
bam = pysam.AlignmentFile(os.path.join(out, 'unsorted.bam'), 'wb', header=header)
n = 0
for i in range(2600):
    rg = 'rgN' if rng.random() < 0.05 else 'rgT'
    frag = rng.choice([rng.randint(50, 99), rng.randint(100, 400), rng.randint(150, 300)])
    start = rng.randint(0, L - 420)
    hap = rng.random() < 0.5
    mapq = 60 if rng.random() < 0.9 else rng.choice([0, 10, 19, 20, 21, 45, 59])
    first_fwd = rng.random() < 0.5
    c1, c2 = cigar_for(), cigar_for()
    p1 = start
    p2 = max(0, start + frag - ref_len(c2))
    extra = 0
    r = rng.random()
    if r < 0.02:
        extra = 0x400
    elif r < 0.03:
        extra = 0x200
    elif r < 0.04:
        extra = 0x100
    unpaired = rng.random() < 0.03
    for mate in (0, 1):
        a = pysam.AlignedSegment(bam.header)
        n += 1
        a.query_name = 'p%d' % i
        cig = c1 if mate == 0 else c2
        pos = p1 if mate == 0 else p2
        fwd = first_fwd if mate == 0 else not first_fwd
        # The leftmost read of the pair is the forward one.
        reverse = mate == 1
        first = (mate == 0) == first_fwd
        if unpaired:
            if mate == 1:
                break
            flag = 16 if rng.random() < 0.5 else 0
            f1r2 = bool(flag & 16)
        else:
            flag = 1 | 2 | (16 if reverse else 32) | (64 if first else 128)
            f1r2 = first != reverse
        a.flag = flag | extra
        a.reference_id = 0
        a.reference_start = pos
        a.mapping_quality = mapq
        a.cigartuples = cig
        seq, _ = read_bases(pos, cig, f1r2, hap)
        a.query_sequence = seq
        a.query_qualities = pysam.qualitystring_to_array(''.join(chr(33 + rng.choice(QUALS)) for _ in seq))
        if not unpaired:
            a.next_reference_id = 0
            a.next_reference_start = p2 if mate == 0 else p1
            tl = p2 + ref_len(c2) - p1
            a.template_length = tl if mate == 0 else -tl
        a.set_tag('RG', rg)
        bam.write(a)
bam.close()
pysam.sort('-o', os.path.join(out, 'reads.bam'), os.path.join(out, 'unsorted.bam'))
pysam.index(os.path.join(out, 'reads.bam'))
os.remove(os.path.join(out, 'unsorted.bam'))
