#!/usr/bin/env python3
"""Recomputes a TNfilter run from its --debug_prob rows and compares with
its statistics file: the combined probability of every allele, the
threshold of the run's strategy and the fdr, sensitivity and per-filter
columns. Numbers must agree within one unit of the last printed digit.

    check-debug-prob.py DEBUG STATS STRATEGY BETA MAX_FP_RATE THRESHOLD

DEBUG is the run's standard output (three passes of rows; the last third
is the probability pass, whose filters are those of the output). Prints
"ok" or the differences (exit status 1)."""
import sys

debug, stats_path, strategy = sys.argv[1:4]
beta, rate, constant = map(float, sys.argv[4:7])
NONSOMATIC = {'contamination', 'germline'}
WEAK = {'weak_evidence'}

header, rows = None, []
for line in open(debug):
    line = line.rstrip('\n')
    if line.startswith('Contig,'):
        header = line.split(',')
        continue
    if line:
        rows.append(line.split(','))
assert header and len(rows) % 3 == 0, 'rows of three passes expected'
rows = rows[2 * len(rows) // 3:]
names = header[2:-2]
problems = []
data = []  # (values by filter, combined)
for r in rows:
    vals = dict(zip(names, map(float, r[2:-2])))
    ns, art = float(r[-2]), float(r[-1])
    a = max([v for k, v in vals.items() if k not in NONSOMATIC | WEAK] + [0.0])
    n = max([v for k, v in vals.items() if k in NONSOMATIC] + [0.0])
    w = max([v for k, v in vals.items() if k in WEAK] + [0.0])
    if abs(a - art) > 1e-9 or abs(n - ns) > 1e-9:
        problems.append('category maxima of %s:%s' % (r[0], r[1]))
    data.append((vals, 1 - (1 - a) * (1 - n) * (1 - w)))

p = sorted(c for _, c in data)
if strategy == 'constant' or not p:
    t = constant
elif strategy == 'f_score':
    S = sum(1 - x for x in p)
    tp = fp = best_f = 0.0
    best = -1
    for i, x in enumerate(p):
        tp += 1 - x
        fp += x
        fn = S - tp
        f = (1 + beta ** 2) * tp / ((1 + beta ** 2) * tp + beta ** 2 * fn + fp)
        if f >= best_f:
            best_f, best = f, i
    t = 1.0 if best == len(p) - 1 else p[best]
else:
    s = 0.0
    t = 1.0
    for i, x in enumerate(p):
        s += x
        if s / (i + 1) > rate:
            t = 0.0 if i == 0 else p[i - 1]
            break

meta, table = {}, {}
for line in open(stats_path):
    line = line.rstrip('\n')
    if line.startswith('#<METADATA>'):
        k, v = line[len('#<METADATA>'):].split('=', 1)
        meta[k] = v
    elif line and not line.startswith('filter\t'):
        f = line.split('\t')
        table[f[0]] = list(map(float, f[1:]))


def near(got, want, digits, what):
    if abs(got - want) > 10 ** -digits + 1e-12:
        problems.append('%s: file %.*f, recomputed %.*f' % (what, digits, got, digits, want))


near(float(meta['threshold']), t, 3, 'threshold')
tc = min(max(t, 1e-10), 0.9999999999)
count, TP, FP, FN = 0, 0.0, 0.0, 0.0
shares = {}
for vals, c in data:
    if c > tc:
        FN += 1 - c
    else:
        count += 1
        FP += c
        TP += 1 - c
    for k, v in vals.items():
        sh = shares.setdefault(k, [0.0, 0.0])
        if v > 1e-10 and v > tc - 1e-10:
            sh[1] += 1 - c
        elif c <= tc:
            sh[0] += v
near(float(meta['fdr']), FP / count if count else 0.0, 3, 'fdr')
near(float(meta['sensitivity']), TP / (TP + FN) if TP + FN else 0.0, 3, 'sensitivity')
for k, (fp, fn) in sorted(shares.items()):
    if fp + fn < 1e-10:
        if k in table:
            problems.append('unexpected row ' + k)
        continue
    if k not in table:
        # Shares within rounding of the printed rows' 1e-10 are no row.
        if fp + fn > 1e-6:
            problems.append('missing row ' + k)
        continue
    want = [fp, fp / count if count else 0.0, fn, fn / (TP + FN) if TP + FN else 0.0]
    for col, (g, w) in enumerate(zip(table[k], want)):
        near(g, w, 2, '%s column %d' % (k, col + 1))
print('\n'.join(problems) if problems else 'ok')
sys.exit(1 if problems else 0)
