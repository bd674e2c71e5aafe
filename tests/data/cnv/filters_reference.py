#!/usr/bin/env python3
"""A transcription of the panel filters and tangent normalisation in numpy,
for tests/algo/cnv/PanelFiltersTest.cpp. Builds a seeded count matrix (60
targets x 12 normals: capture factor x sample factor, Poisson, a few zeros,
a target of zeros only, a low sample), runs removeLowMedianTargets (25),
filterAndLogNormalize (2, 5, 2.5, 0.1), a 3-eigen-sample panel from numpy's
SVD, and tangentNormalize of the kept coverage. Prints one item a line,
"TAG v1 v2 ..." (matrices row-major, shape first)."""
import math

import numpy as np


def pct(values, p):
    x = np.sort(np.asarray(values, dtype=float).ravel())
    n = len(x)
    if p <= 0:
        return x[0]
    if p >= 100:
        return x[-1]
    pos = p * (n + 1) / 100.0
    c = math.floor(pos)
    d = pos - c
    if c < 1:
        return x[0]
    if c >= n:
        return x[-1]
    return x[c - 1] + d * (x[c] - x[c - 1])


def nearest(v):
    return math.copysign(math.floor(abs(v) + 0.5), v)


def shorten(x):
    if x > 1e-10:
        k = 0
        while x < 1:
            x *= 10
            k += 1
        scale = 1.0
        for _ in range(k):
            scale *= 10
        return nearest(x * 1000) / 1000 / scale
    return nearest(x * 1000) / 1000


def remove_low_median_targets(a, p):
    a = np.vectorize(shorten)(a)
    med = np.median(a, axis=1)
    t = pct(med, p)
    keep = [i for i in range(a.shape[0]) if not ((med[i] - t) / t < -1e-5)]
    a = a[keep]
    f = med[keep]
    out = np.array([[0.0 if f[i] == 0 else a[i, j] / f[i] for j in range(a.shape[1])] for i in range(a.shape[0])])
    return out, f, keep


def filter_and_log_normalize(m, sz, tz, em, tr):
    rows = list(range(m.shape[0]))
    cols = list(range(m.shape[1]))
    maxz = math.ceil(m.shape[0] * sz / 100)
    keepc = [j for j in range(m.shape[1]) if np.sum(np.abs(m[:, j]) < 1e-10) <= maxz]
    m = m[:, keepc]
    cols = [cols[j] for j in keepc]
    maxz = math.ceil(m.shape[1] * tz / 100)
    keepr = [i for i in range(m.shape[0])
             if np.sum(np.abs(m[i]) < 1e-10) <= maxz and np.sum(np.abs(m[i]) < 1e-10) < m.shape[1]]
    m = m[keepr]
    rows = [rows[i] for i in keepr]
    cm = np.median(m, axis=0)
    hi, lo = pct(cm, 100 - em), pct(cm, em)
    keepc = [j for j in range(m.shape[1]) if not (cm[j] < lo or cm[j] > hi)]
    m = m[:, keepc]
    cols = [cols[j] for j in keepc]
    m = m.copy()
    for i in range(m.shape[0]):
        z = np.abs(m[i]) < 1e-10
        if z.any():
            m[i, z] = np.median(m[i, ~z])
    lo, hi = pct(m, tr), pct(m, 100 - tr)
    m = np.where(m > hi, hi, np.where(m < lo, lo, m))
    m = np.log2(m / np.median(m, axis=0))
    m = m - np.median(np.median(m, axis=0))
    return m, rows, cols


def tangent(x, r, p):
    mean = x.sum(axis=0) / x.shape[0]
    d = np.where(mean > 1e-9, mean, 1e-9)
    a = x / d
    pre = np.where(a >= 1e-9, np.log2(np.maximum(a, 1e-300)), -29.897352853986263)
    pre = pre - np.median(pre, axis=0)
    z = np.where(pre <= -28.897352853986263, 0.0, pre)
    beta = p @ z
    return pre, beta, pre - r @ beta


def line(tag, m):
    m = np.atleast_2d(np.asarray(m, dtype=float))
    print(tag, m.shape[0], m.shape[1], " ".join(repr(float(v)) for v in m.ravel()))


rng = np.random.default_rng(74)
T, S, E = 60, 12, 3
capture = rng.lognormal(0, 0.3, size=T)
sample = rng.lognormal(0, 0.1, size=S)
counts = rng.poisson(np.outer(capture, sample) * 200).astype(float)
counts[5, :] = 0            # a target of zeros only
counts[7, 3] = 0            # scattered zeros
counts[11, 8] = 0
counts[:, 10] *= 0.2        # a low sample
counts[20, 2] = 5000        # an outlier
line("COUNTS", counts)
a, factors, kept = remove_low_median_targets(counts, 25)
line("FACTORS", factors)
line("KEPT", kept)
line("AFTER_LOW", a)
f, frows, fcols = filter_and_log_normalize(a.copy(), 2, 5, 2.5, 0.1)
line("FILTERED", f)
line("FROWS", frows)
line("FCOLS", fcols)
u, s, vt = np.linalg.svd(f, full_matrices=False)
r = u[:, :E] * s[:E]
p = np.linalg.pinv(r)
line("R", r)
line("P", p)
x = a[frows]
pre, beta, tn = tangent(x, r, p)
line("PRE", pre)
line("BETA", beta)
line("TN", tn)
