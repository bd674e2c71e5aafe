#!/usr/bin/env python3
"""The read-orientation priors learned from OrientationBias --f1r2_stats
files, by an independent numpy transcription of the model, for
tests/algo/onco/OrientationBiasTest.cpp:

    learn_priors.py PREFIX > table

Prints one line per context of the 64 (lexicographic order): context, the
twelve priors (F1R2 artifact A C G T, F2R1 artifact A C G T, hom_ref,
germline_het, somatic_het, hom_var) and the two example counts.

Per canonical context (the smaller of a context and its reverse complement;
the others are folded onto it, alt bases complemented and orientations
swapped), expectation-maximisation over three kinds of evidence:
reference-only sites and single-alt-read sites by depth (histograms), and
sites with two or more alt reads. Each state s scores an observation of
depth d, k alt reads of which f are F1R2, as
  log prior[s] + log BetaBinom(k | d, af[s]) + log BetaBinom(f | k, f1r2[s]),
artifact states only for the observed alt base; the posteriors are summed,
pseudo-counts 0.1 (0 for the two artifact states of the reference base)
added, and normalised to the new priors. A context stops learning once its
priors move by at most 1e-4 (Euclidean), or after 20 iterations.
"""
import sys

import numpy as np
from scipy.special import betaln, gammaln

prefix = sys.argv[1]
B = 'ACGT'
COMP = {'A': 'T', 'C': 'G', 'G': 'C', 'T': 'A'}


def rc(s):
    return ''.join(COMP[c] for c in reversed(s))


AF = [(1, 9)] * 8 + [(3, 10000), (5, 5), (2, 5), (10000, 3)]
F1R2 = [(100, 1)] * 4 + [(1, 100)] * 4 + [(10, 10)] * 4


def logbb(n, k, a, b):
    n, k = np.asarray(n, float), np.asarray(k, float)
    return gammaln(n + 1) - gammaln(k + 1) - gammaln(n - k + 1) + betaln(k + a, n - k + b) - betaln(a, b)


def read_hist(path):
    rows = [l.rstrip('\n').split('\t') for l in open(path) if l.strip() and not l.startswith('#')]
    keys = rows[0][1:]
    data = np.array([[int(x) for x in r] for r in rows[1:]], dtype=float)
    return {k: data[:, i + 1] for i, k in enumerate(keys)}, data[:, 0].astype(int)


ref_hist, depths = read_hist(prefix + '.ref_histogram')
alt_hist, _ = read_hist(prefix + '.alt_histogram')
sites = {}
for line in open(prefix + '.alt_table'):
    if line.startswith('#') or line.startswith('context'):
        continue
    c, rcount, acount, rf, af, d, alt = line.split()
    acount, af = int(acount), int(af)
    if rc(c) < c:
        c, alt, af = rc(c), COMP[alt], acount - af
    sites.setdefault(c, []).append((acount + int(rcount), acount, af, alt))

contexts = [a + b + c for a in B for b in B for c in B]
canon = [c for c in contexts if c <= rc(c)]
result = {}
for c in canon:
    r = B.index(c[1])
    obs = []  # (depth, alt count, F1R2 alt count, alt base index, weight)
    h = ref_hist[c] + ref_hist[rc(c)]
    for d, w in zip(depths, h):
        if w:
            obs.append((d, 0, 0, r, w))
    alt_examples = 0
    for a in B:
        if a == c[1]:
            continue
        for o in ('F1R2', 'F2R1'):
            mo = 'F2R1' if o == 'F1R2' else 'F1R2'
            hh = alt_hist['%s_%s_%s' % (c, a, o)] + alt_hist['%s_%s_%s' % (rc(c), COMP[a], mo)]
            alt_examples += int(hh.sum())
            for d, w in zip(depths, hh):
                if w:
                    obs.append((d, 1, 1 if o == 'F1R2' else 0, B.index(a), w))
    for d, k, f, a in sites.get(c, []):
        obs.append((d, k, f, B.index(a), 1))
    alt_examples += len(sites.get(c, []))
    ref_examples = int(h.sum())
    pc = np.full(12, 0.1)
    pc[r] = pc[r + 4] = 0
    prior = pc.copy()
    if obs:
        o = np.array(obs, dtype=float)
        d, k, f, a, w = o[:, 0], o[:, 1], o[:, 2], o[:, 3].astype(int), o[:, 4]
        L = np.full((len(o), 12), -np.inf)
        for s in range(12):
            ll = logbb(d, k, *AF[s]) + logbb(k, f, *F1R2[s])
            if s < 8:
                allowed = (a == s % 4) & (a != r)
                L[allowed, s] = ll[allowed]
            else:
                L[:, s] = ll
    for it in range(20):
        if obs:
            with np.errstate(divide='ignore'):
                v = L + np.log(prior)
            v -= v.max(axis=1, keepdims=True)
            p = np.exp(v)
            p /= p.sum(axis=1, keepdims=True)
            n = (p * w[:, None]).sum(axis=0) + pc
        else:
            n = pc.copy()
        new = n / n.sum()
        change = np.sqrt(((new - prior) ** 2).sum())
        prior = new
        if change <= 1e-4:
            break
    result[c] = (prior, ref_examples + alt_examples, alt_examples)

for x in contexts:
    c = min(x, rc(x))
    p, ex, alt = result[c]
    if c != x:
        p = np.concatenate([[p[4 + B.index(t)] for t in 'TGCA'], [p[B.index(t)] for t in 'TGCA'], p[8:]])
    print('\t'.join([x] + [repr(float(v)) for v in p] + [str(ex), str(alt)]))
