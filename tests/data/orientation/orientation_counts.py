#!/usr/bin/env python3
"""Read-orientation pile-up counts of a tumor sample, written independently
of the driver with pysam, for tests/algo/onco/OrientationBiasTest.cpp:

    orientation_counts.py REF BAM SAMPLE PREFIX [MIN_BASE_QUAL MAX_DEPTH]

Writes PREFIX.alt_table, PREFIX.ref_histogram and PREFIX.alt_histogram in
the layout of OrientationBias --f1r2_stats, for a run with --trim_itr_errors
0 and the other options at their defaults. Reads: flags unmapped, secondary,
QC-failed and duplicate dropped, mapping quality at least 20, at least 30
bases, read group of SAMPLE. Per read, the counted window is the alignment,
cut to the sequenced fragment of a short insert (at most 100) of a mapped
pair on opposite strands. Per position with both neighbours: base counts
(quality above the threshold, A/C/G/T only), F1R2 counts, mapping
qualities, and indel evidence (a passing base before a deletion or after an
insertion). A position is usable with depth >= 1, depth * 0.01 >= indel
evidence (single precision) and median mapping quality >= 50.
"""
import sys

import numpy as np
import pysam

ref_path, bam_path, sample, prefix = sys.argv[1:5]
minq = int(sys.argv[5]) if len(sys.argv) > 5 else 20
max_depth = int(sys.argv[6]) if len(sys.argv) > 6 else 200
BASES = 'ACGT'
fa = pysam.FastaFile(ref_path)
bam = pysam.AlignmentFile(bam_path)
groups = {rg['ID'] for rg in bam.header.to_dict().get('RG', []) if rg.get('SM') == sample}

contexts = [a + b + c for a in BASES for b in BASES for c in BASES]
alt_keys = ['%s_%s_%s' % (c, b, o) for c in contexts for b in BASES if b != c[1] for o in ('F1R2', 'F2R1')]
ref_hist = {c: [0] * max_depth for c in contexts}
alt_hist = {k: [0] * max_depth for k in alt_keys}
alt_rows = []
M, I, D = 'M', 'I', 'D'
KIND = {0: M, 7: M, 8: M, 1: I, 2: D, 4: 'S', 3: 'N', 6: 'O', 9: 'O'}

for contig in bam.references:
    seq = fa.fetch(contig).upper()
    n = len(seq)
    counts = np.zeros((n, 4), dtype=np.int64)
    f1r2c = np.zeros((n, 4), dtype=np.int64)
    indel = np.zeros(n, dtype=np.int64)
    mq = [[] for _ in range(n)]
    for r in bam.fetch(contig):
        if r.flag & (0x4 | 0x100 | 0x200 | 0x400):
            continue
        if r.mapping_quality < 20 or r.query_length < 30:
            continue
        if not r.has_tag('RG') or r.get_tag('RG') not in groups:
            continue
        if r.reference_start == r.reference_end:
            continue
        ws, we = r.reference_start, r.reference_end
        tl = r.template_length
        if tl != 0 and tl <= 100 and r.is_paired and not r.is_unmapped and not r.mate_is_unmapped \
                and r.is_reverse != r.mate_is_reverse:
            m = r.next_reference_start
            if r.is_reverse:
                if r.reference_end > m + 1:
                    ws = max(ws, m)
            elif r.reference_start <= m + tl:
                we = min(we, r.reference_start + abs(tl))
        f1r2 = (r.is_paired and r.is_read1) != r.is_reverse
        quals = r.query_qualities
        bases = r.query_sequence
        ops = [(KIND.get(op, 'O'), ln) for op, ln in r.cigartuples if op != 5]
        rp, qp = r.reference_start, 0
        for i, (kind, ln) in enumerate(ops):
            if kind in (M, D):
                b, c, qo = rp, rp + ln, qp
                prev = ops[i - 1][0] if i > 0 else None
                nxt = ops[i + 1][0] if i + 1 < len(ops) else None
                if b < ws:
                    if kind == M:
                        qo += ws - b
                    b, prev = ws, kind
                if c > we:
                    c, nxt = we, kind
                if b < c:
                    def site(p):
                        return 1 <= p <= n - 2
                    if kind == M:
                        skip = False
                        if nxt == D and quals[qo + (c - 1 - b)] > minq:
                            if site(c - 1):
                                indel[c - 1] += 1
                            skip = c - b == 1
                        if not skip and prev == I and quals[qo] > minq and site(b):
                            indel[b] += 1
                        for p in range(b, c):
                            o = qo + (p - b)
                            if not site(p) or quals[o] <= minq or bases[o] not in BASES:
                                continue
                            k = BASES.index(bases[o])
                            counts[p, k] += 1
                            mq[p].append(r.mapping_quality)
                            if f1r2:
                                f1r2c[p, k] += 1
                    elif minq <= 15:
                        for p in range(b, c):
                            if site(p):
                                indel[p] += 1
                                mq[p].append(r.mapping_quality)
            if kind in (M, D, 'N'):
                rp += ln
            if kind in (M, I, 'S'):
                qp += ln
    for p in range(1, n - 1):
        ctx = seq[p - 1:p + 2]
        if 'N' in ctx or ctx[1] not in BASES:
            continue
        rb = BASES.index(ctx[1])
        depth = int(counts[p].sum())
        if depth == 0:
            continue
        alt, ab, af = 0, 'N', 0
        for k in range(4):
            if k != rb and counts[p, k] > alt:
                alt, ab, af = int(counts[p, k]), BASES[k], int(f1r2c[p, k])
        q = sorted(mq[p])
        med = 0 if not q else (q[len(q) // 2] if len(q) % 2 else (q[len(q) // 2 - 1] + q[len(q) // 2]) // 2)
        if not (np.float32(depth) * np.float32(0.01) >= np.float32(indel[p]) and med >= 50):
            continue
        refc = int(counts[p, rb])
        bin_ = min(depth, max_depth) - 1
        if refc >= 1 and alt == 0:
            if ctx in ref_hist:
                ref_hist[ctx][bin_] += 1
        elif alt == 1:
            key = '%s_%s_%s' % (ctx, ab, 'F1R2' if af >= 1 else 'F2R1')
            if key in alt_hist:
                alt_hist[key][bin_] += 1
        elif alt >= 2:
            alt_rows.append('%s\t%d\t%d\t%d\t%d\t%d\t%s' % (ctx, refc, alt, int(f1r2c[p, rb]), af, refc + alt, ab))

with open(prefix + '.alt_table', 'w') as f:
    f.write('#<METADATA>SAMPLE=%s\n' % sample)
    f.write('context\tref_count\talt_count\tref_f1r2\talt_f1r2\tdepth\talt\n')
    for row in alt_rows:
        f.write(row + '\n')


def write_hist(path, keys, hist):
    with open(path, 'w') as f:
        f.write('## htsjdk.samtools.metrics.StringHeader\n# %s\n\n' % sample)
        f.write('## HISTOGRAM    java.lang.Integer\n')
        f.write('depth' + ''.join('\t' + k for k in keys) + '\n')
        for d in range(max_depth):
            f.write(str(d + 1) + ''.join('\t%d' % hist[k][d] for k in keys) + '\n')


write_hist(prefix + '.ref_histogram', contexts, ref_hist)
write_hist(prefix + '.alt_histogram', alt_keys, alt_hist)
