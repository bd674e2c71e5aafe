#!/usr/bin/env python3
"""Independent numpy computation of the UMI error-model tables, compared with
the values a test program dumped.

Usage: error_tables.py DUMP. Each line of DUMP is one value the program
computed:
  S r q j k v             single table: observed base j at quality q, true base k
  P r q1 q2 j1 j2 k v     pair table
  I tag n io ie do de     starts an indel model (weights follow on a W line)
  W w0 w1 ...             its state weights
  PR i v                  state prior; SM i j v shift matrix; PC i j k v pair cube
  PW k i v                state prior to the power k
Prints the number of values compared and the largest relative difference,
then "ok" when every value agrees within 1e-12 relative (exit 0), else the
first disagreements (exit 1)."""
import sys

import numpy as np


def base_model(r):
    M = np.full((4, 4), r / 3.0)
    np.fill_diagonal(M, 1 - r)  # M[k, l]: true k becomes l before sequencing
    single = np.zeros((256, 4, 4))
    S_all = []
    for q in range(256):
        e = 10.0 ** (-q / 10.0)
        S = np.full((4, 4), e / 3.0)  # S[l, j]: molecule base l read as j
        np.fill_diagonal(S, 1 - e)
        S_all.append(S)
        single[q] = (M @ S).T  # [j, k]
    return M, S_all, single


def pair_value(M, S_all, q1, q2, j1, j2):
    s1 = np.ones(4) if q1 == 0 else S_all[q1][:, j1]
    s2 = np.ones(4) if q2 == 0 else S_all[q2][:, j2]
    return M @ (s1 * s2)


def shift(d, io, ie, do, de):
    if d == 0:
        return 1 - io / (1 - ie) - do / (1 - de)
    if d > 0:
        return io * ie ** (d - 1)
    return do * de ** (-d - 1)


def main():
    models = {}
    indel = None
    worst = 0.0
    count = 0
    bad = []

    def check(what, got, want):
        nonlocal worst, count
        count += 1
        scale = max(abs(got), abs(want))
        rel = 0.0 if scale == 0 else abs(got - want) / scale
        worst = max(worst, rel)
        if rel > 1e-12 and len(bad) < 10:
            bad.append("%s: got %.17g want %.17g" % (what, got, want))

    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        if f[0] in ("S", "P"):
            r = float(f[1])
            if r not in models:
                models[r] = base_model(r)
            M, S_all, single = models[r]
            if f[0] == "S":
                q, j, k = map(int, f[2:5])
                check(line.strip(), float(f[5]), single[q][j][k])
            else:
                q1, q2, j1, j2, k = map(int, f[2:7])
                check(line.strip(), float(f[7]), pair_value(M, S_all, q1, q2, j1, j2)[k])
        elif f[0] == "I":
            n = int(f[2])
            io, ie, do, de = map(float, f[3:7])
            dim = 2 * n + 2
            P = lambda d: shift(d, io, ie, do, de)
            Q = lambda d: shift(d, 10 ** -4.5, 0.1, 10 ** -4.5, 0.1)
            T = np.array([[P(j - i) for j in range(dim)] for i in range(dim)])
            prior = np.array([P(i - n) for i in range(dim)])
            cube = np.zeros((dim, dim, dim))
            for i in range(dim):
                for j in range(dim):
                    v = np.array([Q(k - i) * Q(k - j) for k in range(dim)])
                    cube[i, j] = T @ v
            indel = dict(n=n, T=T, prior=prior, cube=cube, W=np.ones(dim))
        elif f[0] == "W":
            indel["W"] = np.array([float(x) for x in f[1:]])
        elif f[0] == "PR":
            check(line.strip(), float(f[2]), indel["prior"][int(f[1])])
        elif f[0] == "SM":
            i, j = int(f[1]), int(f[2])
            check(line.strip(), float(f[3]), indel["T"][i, j] * indel["W"][j])
        elif f[0] == "PC":
            i, j, k = int(f[1]), int(f[2]), int(f[3])
            check(line.strip(), float(f[4]), indel["cube"][i, j, k])
        elif f[0] == "PW":
            k, i = int(f[1]), int(f[2])
            check(line.strip(), float(f[3]), indel["prior"][i] ** k)
    print("compared %d values, largest relative difference %.3g" % (count, worst))
    if bad or count == 0:
        print("\n".join(bad))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
