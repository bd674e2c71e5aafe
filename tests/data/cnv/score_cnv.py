#!/usr/bin/python3
"""Scores copy-number calls against the truth of bench/make-cnv-data.sh.

  score_cnv.py calls TRUTH SAMPLE CALLS TARGETS [MIN_TARGETS=10]
    Per target (the rows of TARGETS: a .tn.tsv, a coverage file or a BED), the
    truth is the sign of the copy change of the event holding the target's
    midpoint (truth.tsv, SAMPLE's rows) and the call is the sign of the
    segment holding it: a segment file's Segment_Call (+, -, 0), or a
    cnvkit .cns file's cn column (above 2: gain, below: loss).
    Prints recall on events of MIN_TARGETS or more targets, recall on all,
    precision (calls of the right sign over all gain or loss calls) and F1
    (of the recall on all and the precision), one "key value" a line.

  score_cnv.py sd TN_TSV TARGET_WEIGHTS
    The standard deviation of the normalised log2 ratios (.tn.tsv) beside
    that of the raw log2 ratios (log2 of each target's count over the mean
    count, targets without reads left out) of the same sample; prints
    tn_sd, raw_sd and their ratio.
"""
import math
import sys


def rows_of(path):
    """(contig, start 0-based, end) of every data row of a BED, coverage or .tn.tsv file."""
    rows = []
    for line in open(path):
        f = line.rstrip('\n').split('\t')
        if line.startswith('#') or f[0] == 'contig' or len(f) < 3:
            continue
        start = int(f[1]) if path.endswith('.bed') else int(f[1]) - 1
        rows.append((f[0], start, int(f[2])))
    return rows


def segments_of(path):
    """(contig, start 0-based, end, sign) of every segment."""
    out = []
    lines = [l.rstrip('\n').split('\t') for l in open(path) if l.strip() and not l.startswith('#')]
    head = lines[0]
    if head[0] == 'Sample':
        for f in lines[1:]:
            out.append((f[1], int(f[2]) - 1, int(f[3]), {'+': 1, '-': -1}.get(f[6], 0)))
    else:
        cn = head.index('cn')
        for f in lines[1:]:
            c = int(f[cn])
            out.append((f[0], int(f[1]), int(f[2]), 1 if c > 2 else (-1 if c < 2 else 0)))
    return out


def sign_at(items, contig, pos):
    for it in items:
        if it[0] == contig and it[1] <= pos < it[2]:
            return it
    return None


def score(truth, sample, calls, targets, min_targets):
    events = []
    for line in open(truth):
        f = line.rstrip('\n').split('\t')
        if line.startswith('#') or f[0] != sample:
            continue
        cn = int(f[8])
        events.append((f[1], int(f[2]), int(f[3]), (cn > 2) - (cn < 2), int(f[5])))
    segs = segments_of(calls)
    tp = called = 0
    big = big_hit = every = every_hit = 0
    for (c, s, e) in rows_of(targets):
        mid = (s + e) // 2
        ev = sign_at(events, c, mid)
        truth_sign = ev[3] if ev else 0
        seg = sign_at(segs, c, mid)
        call = seg[3] if seg else 0
        if call:
            called += 1
            tp += call == truth_sign
        if truth_sign:
            every += 1
            every_hit += call == truth_sign
            if ev[4] >= min_targets:
                big += 1
                big_hit += call == truth_sign
    recall = every_hit / every if every else 1.0
    precision = tp / called if called else 1.0
    f1 = 2 * recall * precision / (recall + precision) if recall + precision else 0.0
    print('recall_%d+\t%.4f' % (min_targets, big_hit / big if big else 1.0))
    print('recall\t%.4f' % recall)
    print('precision\t%.4f' % precision)
    print('f1\t%.4f' % f1)
    print('changed_targets\t%d' % every)
    print('called_targets\t%d' % called)


def sd(values):
    m = sum(values) / len(values)
    return math.sqrt(sum((v - m) ** 2 for v in values) / (len(values) - 1))


def spread(tn, weights):
    tn_values = []
    for line in open(tn):
        f = line.rstrip('\n').split('\t')
        if not line.startswith('#') and f[0] != 'contig':
            tn_values.append(float(f[4]))
    counts = []
    for line in open(weights):
        f = line.rstrip('\n').split('\t')
        if line.startswith('#') or f[0] == 'contig':
            continue
        counts.append(float(f[4]))
    mean = sum(counts) / len(counts)
    raw = [math.log2(c / mean) for c in counts if c > 0]
    a, b = sd(tn_values), sd(raw)
    print('tn_sd\t%.4f' % a)
    print('raw_sd\t%.4f' % b)
    print('ratio\t%.4f' % (a / b))


if __name__ == '__main__':
    if len(sys.argv) >= 6 and sys.argv[1] == 'calls':
        score(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]) if len(sys.argv) > 6 else 10)
    elif len(sys.argv) == 4 and sys.argv[1] == 'sd':
        spread(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
