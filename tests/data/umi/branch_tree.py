#!/usr/bin/python3
"""Independent transcription of the branch-tree family likelihood of one
position (base model), enumerating the hypotheses by brute force with
numpy and exact Python integers for the coefficients.
Input lines: "MU m1 m2 ..." sets the rates; "F b:q b:q ... | L0 L1 L2 L3"
is one family and the program's likelihood. Prints "ok N" or the first
mismatches."""
import math
import sys

import numpy as np


def family(mu, obs):
    M = len(mu)
    e = lambda q: 10.0 ** (min(q, 99) / -10.0)
    muc = lambda c: mu[min(c, M) - 1] if c >= 1 else 0.0
    mu0 = mu[0]
    kept = [(b, q) for b, q in obs if q > 1]
    c = np.zeros(4, dtype=np.int64)
    for b, _ in kept:
        c[b] += 1
    k = int(c.sum())
    bases = [b for b in range(4) if c[b] > 0]
    if len(bases) <= 1:
        n = bases[0] if bases else 0
        ev = np.array([e(q) for _, q in kept], dtype=float)
        lseq = np.prod(1 - ev)
        w = np.prod(ev / 3)
        t = lseq * np.sum((ev / 3) / (1 - ev))
        F = np.empty(4)
        for m in range(4):
            if m == n:
                F[m] = (1 - mu0) ** k * lseq
            else:
                F[m] = lseq * muc(k) / 3 + w * (1 - mu0) ** k + (1 - mu0) * (2 / 3) * muc(k - 1) * t
        return F
    sums = [sum(q for b, q in kept if b == x) for x in range(4)]
    best = max((s, b) for b, s in enumerate(sums) if c[b] > 0)[1]
    ok = lambda sel: np.prod([1 - e(q) for b, q in kept if sel(b)])
    er = lambda sel: np.prod([e(q) / 3 for b, q in kept if sel(b)])
    hyps = [(c.copy(), ok(lambda b: True))]
    for j in range(4):
        if c[j] == 0:
            continue
        t = np.zeros(4, dtype=np.int64)
        t[j] = k
        coef = math.factorial(k) // math.prod(math.factorial(int(x)) for x in c)
        hyps.append((t, float(coef) * ok(lambda b: b == j) * er(lambda b: b != j)))
    for i in range(4):
        if i == best or c[i] == 0:
            continue
        t = c.copy()
        t[i] -= 1
        t[best] += 1
        s = sum(e(q) / 3 for b, q in kept if b == i)
        hyps.append((t, t[best] * s * ok(lambda b: b != i)))
    S = np.zeros(4)
    for t, w in hyps:
        g = int(np.count_nonzero(t))
        for m in range(4):
            f = 1.0
            if t[m] > 0:
                f = (1 - mu0) ** int(t[m]) * float(math.factorial(int(t[m]) + g - 1) // math.factorial(int(t[m])))
            for l in range(4):
                if l != m and t[l] > 0:
                    f *= muc(int(t[l])) / 3
            S[m] += w * f
    return S / S.sum()


mu, n, bad = None, 0, []
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    if f[0] == "MU":
        mu = [float(x) for x in f[1:]]
        continue
    bar = f.index("|")
    obs = [tuple(int(v) for v in x.split(":")) for x in f[1:bar]]
    got = np.array([float(x) for x in f[bar + 1:]])
    want = family(mu, obs)
    n += 1
    if not np.all(np.abs(got - want) <= 1e-12 * np.abs(want) + 1e-300):
        bad.append("%s: got %s want %s" % (line.strip()[:200], got, want))
if bad:
    print("\n".join(bad[:10]))
    print("mismatches %d of %d" % (len(bad), n))
    sys.exit(1)
print("ok %d" % n)
