#!/usr/bin/python3
"""Independent transcription of the branch-tree indel model: clade tables
and the family likelihood of one position, with numpy.
Input lines: "MU n m1 m2 ..." sets the model; "T t d v" is a clade-table
entry of the program; "F l1 l2 ... | L0 L1 ..." is a family of signed
indel lengths and the program's likelihood. Prints "ok N" or mismatches."""
import sys

import numpy as np


def build(n, mu):
    dim = 2 * n + 2
    h = len(mu) // 2
    de, ie = mu[h - 1], mu[2 * h - 1]
    s = mu[0] / (1 - de) + mu[h] / (1 - ie)
    T = np.zeros((h, 2 * dim - 1))
    for t in range(1, h + 1):
        for d in range(1 - dim, dim):
            if d == 0:
                v = (1 - s) ** t
            elif d < 0:
                v = mu[t - 1] * de ** (-d - 1)
            else:
                v = mu[h + t - 1] * ie ** (d - 1)
            T[t - 1, d + dim - 1] = v
    return dim, h, T


def clade(T, h, dim, t, d):
    row = T[min(t, h) - 1]
    return row[min(max(dim - 1 + d, 0), len(row) - 1)]


def family(n, dim, h, T, lens):
    c = np.zeros(dim, dtype=int)
    for l in lens:
        c[min(max(n + l, 0), 2 * n)] += 1
    modal = int(np.argmax(c))
    N = len(lens)
    F = np.ones(dim)
    for x in range(dim):
        if c[modal] == N:
            F[x] = clade(T, h, dim, N, modal - x)
        else:
            for s in range(dim):
                if c[s]:
                    F[x] *= clade(T, h, dim, int(c[s]), s - x)
    return F


n = dim = h = T = None
count, bad = 0, []
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    if f[0] == "MU":
        n = int(f[1])
        dim, h, T = build(n, [float(x) for x in f[2:]])
        continue
    if f[0] == "T":
        t, d, v = int(f[1]), int(f[2]), float(f[3])
        want, got = T[t - 1, d + dim - 1], v
    else:
        bar = f.index("|")
        got = np.array([float(x) for x in f[bar + 1:]])
        want = family(n, dim, h, T, [int(x) for x in f[1:bar]])
    count += 1
    if not np.all(np.abs(np.asarray(got) - want) <= 1e-12 * np.abs(want) + 1e-300):
        bad.append("%s: want %s" % (line.strip()[:200], want))
if bad:
    print("\n".join(bad[:10]))
    print("mismatches %d of %d" % (len(bad), count))
    sys.exit(1)
print("ok %d" % count)
