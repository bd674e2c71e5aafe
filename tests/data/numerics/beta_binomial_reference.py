#!/usr/bin/env python3
"""Reads lines "alpha beta n k" on standard input and prints, per line, the
natural-log beta-binomial probability from scipy.stats.betabinom.logpmf
(an independent computation for tests/base/BetaBinomialTest.cpp)."""
import sys

from scipy.stats import betabinom

for line in sys.stdin:
    a, b, n, k = line.split()
    print(repr(float(betabinom.logpmf(int(k), int(n), float(a), float(b)))))
