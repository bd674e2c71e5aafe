#!/usr/bin/env python3
"""Seeded matrices and numpy's decomposition of each, for
tests/algo/cnv/svdMatrixTest.cpp. For every case prints, one item a line:
"case NAME M N NUMEIGEN", "A" and the M x N column-major values, "S" and the
singular values, "PINV" and numpy.linalg.pinv as an N x M column-major array,
"LOWRANK" and the first NUMEIGEN left singular vectors scaled by their values
(M x NUMEIGEN, column-major)."""
import numpy as np

CASES = [("small", 50, 8, 3), ("panel", 1000, 40, 6)]


def line(tag, values):
    print(tag, " ".join(repr(float(v)) for v in values))


rng = np.random.default_rng(20240713)
for name, m, n, e in CASES:
    # A panel-like matrix: a few strong shared profiles plus noise, so that the
    # singular values are distinct.
    a = rng.normal(size=(m, e)) @ rng.normal(size=(e, n)) * 3 + rng.normal(size=(m, n)) * 0.2
    u, s, vt = np.linalg.svd(a, full_matrices=False)
    print("case", name, m, n, e)
    line("A", a.flatten(order="F"))
    line("S", s)
    line("PINV", np.linalg.pinv(a).flatten(order="F"))
    line("LOWRANK", (u[:, :e] * s[:e]).flatten(order="F"))
