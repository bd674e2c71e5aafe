#!/usr/bin/env python3
"""Recomputes, independently of TNfilter's code, the probabilities that five
of its filters give chosen records, and prints them beside the values of
the run's --debug_prob rows (the probability pass, the last third).

    tnfilter-site-check.py CALLS.vcf.gz DEBUG STATS PRIORS SEGMENTS TUMOR POS...

CALLS is TNfilter's input, DEBUG its standard output with --debug_prob 1,
STATS its statistics file (clusters and length priors, printed with four,
two or three decimals, so weak_evidence and germline agree to about 1e-3),
PRIORS the orientation prior table, SEGMENTS the tumor segments table (or
"-"), TUMOR the tumor sample, POS 1-based positions of records.

- weak_evidence: the posterior error probability of the allele's TLOD
  rescored under the allele-fraction clusters, with the length prior.
- germline: heterozygous and homozygous germline against somatic, with
  POPAF, NLOD, the tumor's AD and AF, the segment's minor allele fraction.
- strand_bias: the forward/reverse/no-artifact mixture; its artifact prior
  and shapes are re-learned here by replaying the two learning passes over
  every record of CALLS (scipy's bounded scalar minimiser instead of Brent's
  search, so the shape agrees within the search's tolerance).
- orientation: the state posteriors of the prior table's context with the
  F1R2/F2R1 artifact, germline, somatic and hom-var states.
- slippage: somatic spectrum against a slippage error below the rate 0.1
  for an indel that adds or removes one unit of a repeat of 8 bases or more.
- clustered_events: ECNT above 2.
"""
import math
import re
import sys

import numpy as np
import pysam
from scipy import optimize, special, stats

LN10 = math.log(10)


def lnbeta(a, b):
    return special.gammaln(a) + special.gammaln(b) - special.gammaln(a + b)


def read_stats(path):
    priors, clusters = {}, []
    for line in open(path):
        m = re.match(r'#<METADATA>Ln prior of (deletion|insertion) of length (-?\d+)=(\S+)', line)
        if m:
            priors[int(m.group(2))] = float(m.group(3))
        m = re.match(r'#<METADATA>Ln prior of SNV=(\S+)', line)
        if m:
            priors[0] = float(m.group(1))
        m = re.match(r'#<METADATA>.*beta-binomial cluster=weight = (\S+), alpha = (\S+), beta = (\S+)', line)
        if m:
            clusters.append(tuple(float(x) for x in m.groups()))
        m = re.match(r'#<METADATA>Binomial cluster=weight = (\S+), mean = (\S+)', line)
        if m:
            w, mean = float(m.group(1)), min(float(m.group(2)), 0.99)
            total = (1 - mean) / (mean * 0.01 ** 2) - 1
            clusters.append((w, mean * total, total - mean * total))
    return priors, clusters


def mixture_loglik(clusters, k, n):
    return special.logsumexp([math.log(w) + stats.betabinom.logpmf(k, n, a, b) for w, a, b in clusters])


def variant_prior(priors, length):
    p = priors.get(length, min([1.0] + list(priors.values())))
    return p - math.log(3) if length == 0 else p


def posterior_error(L, q):
    return (1 - math.exp(q)) / (math.exp(L + q) + 1 - math.exp(q))


def weak_evidence(rec, tumor, priors, clusters):
    ad = rec.samples[tumor]['AD']
    n = sum(ad)
    out = []
    for i, tlod in enumerate(rec.info['TLOD']):
        k = ad[i + 1]
        s = [math.log(w) + tlod * LN10 + (lnbeta(k + a, n - k + b) - lnbeta(a, b)) - (lnbeta(k + 1, n - k + 1))
             for w, a, b in clusters]
        out.append(posterior_error(special.logsumexp(s), variant_prior(priors, len(rec.alts[i]) - len(rec.ref))))
    return out


def germline(rec, tumor, priors, clusters, segments):
    tl = list(rec.info['TLOD'])
    c = tl.index(max(tl))
    a = 10 ** -rec.info['POPAF'][c]
    if a < 1e-10:
        return None
    nlod = rec.info['NLOD'][c] * LN10 if 'NLOD' in rec.info else 0
    ad = rec.samples[tumor]['AD']
    n, k = sum(ad), ad[c + 1]
    t = rec.samples[tumor]['AF'][c]
    maf = 0.5
    for contig, start, end, f in segments:
        if contig == rec.contig and rec.start < end and start < rec.stop:
            maf = f
            break
    h = special.logsumexp([stats.binom.logpmf(k, n, maf), stats.binom.logpmf(k, n, 1 - maf)]) - math.log(2)
    s = mixture_loglik(clusters, k, n)
    L = variant_prior(priors, len(rec.alts[c]) - len(rec.ref))
    pi = math.exp(L)
    g_het = math.log(2) + math.log(a) + math.log1p(-a) + (h - s) - nlod + math.log1p(-pi)
    g_hom = (-math.inf if t < 0.9 else 0) + 2 * math.log(a) - nlod + math.log1p(-pi)
    som = 2 * math.log1p(-a) + L
    g = np.logaddexp(g_het, g_hom)
    return 1 / (1 + math.exp(som - g))


def sb_groups(rec):
    if 'AS_SB_TABLE' not in rec.info:
        return None
    v = rec.info['AS_SB_TABLE']
    text = ','.join(v) if isinstance(v, tuple) else v
    return [[int(x) for x in g.split(',') if x] for g in text.replace('[', '').replace(']', '').split('|') if g]


def sb_evidence(rec, params):
    prior, alpha, beta = params
    g = sb_groups(rec)
    if not g or len(g) < 2:
        return []
    tf = g[0][0] + sum(x[0] for x in g[1:])
    tr = g[0][1] + sum(x[1] for x in g[1:])
    out = []
    for i, alt in enumerate(rec.alts):
        af, ar = g[i + 1][0], g[i + 1][1]
        d = abs(len(alt) - len(rec.ref))
        if af + ar == 0 or d > 4:
            out.append((tf, tr, af, ar, 0.0, 0.0))
            continue
        eb = 1000 if d == 0 else 5000 if d < 3 else 50000

        def bb(n, k, a, b):
            return stats.betabinom.logpmf(k, n, a, b)

        fwd = bb(tf, af, alpha, beta) + bb(tr, ar, 1, eb) + math.log(prior / 2)
        rev = bb(tr, ar, alpha, beta) + bb(tf, af, 1, eb) + math.log(prior / 2)
        none = (special.gammaln(tf + 1) - special.gammaln(af + 1) - special.gammaln(tf - af + 1) +
                special.gammaln(tr + 1) - special.gammaln(ar + 1) - special.gammaln(tr - ar + 1) -
                (special.gammaln(tf + tr + 1) - special.gammaln(af + ar + 1) - special.gammaln(tf + tr - af - ar + 1)) +
                bb(tf + tr, af + ar, 1, 1) + math.log(1 - prior))
        z = special.logsumexp([fwd, rev, none])
        out.append((tf, tr, af, ar, math.exp(fwd - z), math.exp(rev - z)))
    return out


def sb_learn(records, params):
    ev = [e for r in records for e in sb_evidence(r, params)]
    N = sum(1 - (e[4] + e[5]) for e in ev)
    sel = [e for e in ev if e[4] + e[5] > 0.1]
    W = sum(e[4] + e[5] for e in sel)
    D = sum(e[0] * e[4] + e[1] * e[5] for e in sel)
    K = sum(e[2] * e[4] + e[3] * e[5] for e in sel)
    prior = (W + 1) / (1 + N + W + 1000)
    mean = (K + 1) / (D + 1 + 20)

    def negll(a):
        b = (1 / mean - 1) * a
        return -sum(e[4] * stats.betabinom.logpmf(e[2], e[0], a, b) + e[5] * stats.betabinom.logpmf(e[3], e[1], a, b)
                    for e in sel)

    alpha = optimize.minimize_scalar(negll, bounds=(0.01, 100), method='bounded', options={'xatol': 1e-4}).x
    return prior, alpha, (1 / mean - 1) * alpha


def orientation(rec, tumor, fasta, table):
    if any(len(a) != len(rec.ref) for a in rec.alts):
        return None
    tl = list(rec.info['TLOD'])
    c = tl.index(max(tl))
    f1r2, f2r1 = rec.samples[tumor]['F1R2'], rec.samples[tumor]['F2R1']
    f1, f2 = f1r2[c + 1], f2r1[c + 1]
    alt, depth = f1 + f2, f1r2[0] + f2r1[0] + f1 + f2
    best = 0.0
    for i, b in enumerate(rec.alts[c]):
        p = rec.start + i
        ctx = fasta.fetch(rec.contig, p - 1, p + 2).upper()
        if 'N' in ctx or b not in 'ACGT':
            continue
        pri = table[ctx]
        bi = 'ACGT'.index(b)
        dists = {bi: ((1, 9), (100, 1)), bi + 4: ((1, 9), (1, 100)), 9: ((5, 5), (10, 10)), 10: ((2, 5), (10, 10)),
                 11: ((10000, 3), (10, 10))}
        if 'ACGT'.index(ctx[1]) == bi:
            dists = {s: v for s, v in dists.items() if s >= 8}
        v = {}
        for s, ((aa, ab), (fa, fb)) in dists.items():
            lp = math.log(pri[s]) if pri[s] > 0 else -1e6
            v[s] = lp + stats.betabinom.logpmf(alt, depth, aa, ab) + stats.betabinom.logpmf(f1, alt, fa, fb)
        z = special.logsumexp(list(v.values()))
        if bi in v:
            best = max(best, math.exp(v[bi] - z), math.exp(v[bi + 4] - z))
    return best


def slippage(rec, tumor, priors, clusters):
    if 'RPA' not in rec.info or 'RU' not in rec.info:
        return None
    rpa, ru = rec.info['RPA'], rec.info['RU']
    ru = ','.join(ru) if isinstance(ru, tuple) else ru
    if len(rpa) == 1 or rpa[0] * len(ru) < 8 or abs(rpa[0] - rpa[1]) != 1:
        return 0.0
    ad = rec.samples[tumor]['AD']
    depth = sum(ad)
    L = mixture_loglik(clusters, depth - ad[0], depth)
    F = special.betainc(ad[1] + 1, ad[0] + 1, 0.1)
    if F == 0:
        return 0.0
    return posterior_error(L - math.log(F), variant_prior(priors, len(rec.alts[0]) - len(rec.ref)))


def main():
    calls, debug, stats_path, priors_path, seg_path, tumor = sys.argv[1:7]
    positions = {int(p) for p in sys.argv[7:]}
    priors, clusters = read_stats(stats_path)
    segments = []
    if seg_path != '-':
        for line in open(seg_path):
            f = line.rstrip('\n').split('\t')
            if line.startswith('#') or f[0] == 'contig':
                continue
            segments.append((f[0], int(f[1]) - 1, int(f[2]), float(f[3])))
    table = {}
    for line in open(priors_path):
        f = line.rstrip('\n').split('\t')
        if line.startswith('#') or f[0] == 'context':
            continue
        table[f[0]] = [float(x) for x in f[2:14]]
    header, rows = None, []
    for line in open(debug):
        if line.startswith('Contig,'):
            header = line.rstrip('\n').split(',')
        elif line.strip():
            rows.append(line.rstrip('\n').split(','))
    rows = rows[2 * len(rows) // 3:]
    ours = {(r[0], int(r[1]) + 1): dict(zip(header[2:], map(float, r[2:]))) for r in rows}
    records = list(pysam.VariantFile(calls))
    fasta = pysam.FastaFile(re.sub(r'[^/]*$', 'ref.fa', calls)) if '/' in calls else pysam.FastaFile('ref.fa')
    params = (0.001, 1.0, 20.0)
    for _ in range(2):
        params = sb_learn(records, params)
    print('strand_bias learned here: artifact prior %.6g, alpha %.4g, beta %.4g' % params)
    print('pos\tfilter\tours\trecomputed')
    for rec in records:
        if rec.pos not in positions:
            continue
        o = ours.get((rec.contig, rec.pos), {})
        checks = {
            'weak_evidence': weak_evidence(rec, tumor, priors, clusters)[0],
            'germline': germline(rec, tumor, priors, clusters, segments),
            'strand_bias': sum((sb_evidence(rec, params) or [(0, 0, 0, 0, 0, 0)])[0][4:6]),
            'orientation': orientation(rec, tumor, fasta, table),
            'slippage': slippage(rec, tumor, priors, clusters),
            'clustered_events': 1.0 if rec.info.get('ECNT', 0) > 2 else 0.0,
        }
        for name, value in checks.items():
            print('%d\t%s\t%.6g\t%s' % (rec.pos, name, o.get(name, float('nan')),
                                         'n/a' if value is None else '%.6g' % value))


main()
