#!/usr/bin/env python3
"""The optimum of each named test function of tests/base/BrentOptimizerTest.cpp
by scipy.optimize.minimize_scalar(method="bounded"): prints "name x" lines."""
import math

from scipy.optimize import minimize_scalar

CASES = {
    # name: (function to maximise (True) or minimise (False), lower, upper)
    "parabola": (lambda x: -(x - 0.3) ** 2, True, 0.0, 0.5),
    "binomial": (lambda x: 7 * math.log(x) + 13 * math.log(1 - x), True, 0.01, 0.99),
    "cosine": (lambda x: math.cos(x), False, 2.0, 5.0),
    "quartic": (lambda x: (x - 2) ** 4 + x, False, 0.0, 4.0),
    "mixture": (lambda x: 40 * math.log(0.5 * x + 0.01) + 60 * math.log(1 - 0.5 * x - 0.01), True, 0.0, 1.0),
    "edge": (lambda x: -math.exp(x), True, 0.1, 0.5),
}

for name, (f, maximise, lo, hi) in CASES.items():
    g = (lambda x, f=f: -f(x)) if maximise else f
    r = minimize_scalar(g, bounds=(lo, hi), method="bounded", options={"xatol": 1e-10})
    print(name, repr(float(r.x)))
