#!/usr/bin/env python3
"""Minimum-maximum pairs of one-dimensional persistence, computed with a
union-find over the indices (an independent pairing for
tests/external/persistence1d/Persistence1DTest.cpp).

Input: one sequence per line, values separated by blanks. Output per line:
the global minimum index, then "min:max:persistence" per pair, sorted by
persistence and then minimum index. Indices enter in ascending order of
value (equal values by index); a new index joins the basins of its
processed neighbours; where two basins meet, the one whose lowest value is
higher dies (equal lowest values: the right basin's minimum is paired, the
basin created first survives), and its minimum pairs with the meeting
index. Persistence is the single-precision difference of the two values.
"""
import sys

import numpy as np

for line in sys.stdin:
    v = [np.float32(x) for x in line.split()]
    n = len(v)
    parent = list(range(n))
    seen = [False] * n
    info = {}  # root -> (min value, min index, creation order)
    created = 0

    def find(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    pairs = []
    for i in sorted(range(n), key=lambda i: (v[i], i)):
        seen[i] = True
        nb = [find(j) for j in (i - 1, i + 1) if 0 <= j < n and seen[j] and j != i]
        if not nb:
            info[i] = (v[i], i, created)
            created += 1
        elif len(nb) == 1:
            parent[i] = nb[0]
        else:
            l, r = nb
            lv, li, lc = info[l]
            rv, ri, rc = info[r]
            m = li if lv > rv else ri
            if v[m] < v[i] or (v[m] == v[i] and m < i):
                pairs.append((m, i, np.float32(v[i] - v[m])))
            else:
                pairs.append((i, m, np.float32(v[m] - v[i])))
            survivor, other = (l, r) if (lv < rv or (lv == rv and lc < rc)) else (r, l)
            parent[other] = survivor
            parent[i] = survivor
    first = min(info.values(), key=lambda t: t[2]) if info else None
    pairs.sort(key=lambda p: (p[2], p[0]))
    out = [str(first[1] if first else -1)] + ['%d:%d:%r' % (a, b, float(p)) for a, b, p in pairs]
    print(' '.join(out))
