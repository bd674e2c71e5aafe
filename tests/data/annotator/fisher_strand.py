#!/usr/bin/python3
"""A transcription of the strand test in Python, for cross-checking the C++
one: reads lines "target a b c d oneSided" and prints, per line, the scaled
table, the p-value, and for two-sided lines scipy's fisher_exact p-value of
the scaled table.
"""
import math
import sys

from scipy.stats import fisher_exact


def log10_prob(a, b, c, d):
    lf = lambda x: math.lgamma(x + 1) / math.log(10)
    return (lf(a + b) + lf(c + d) + lf(a + c) + lf(b + d)
            - lf(a) - lf(b) - lf(c) - lf(d) - lf(a + b + c + d))


def side(t, step, bound):
    a, b, c, d = t[0] + step, t[1] - step, t[2] - step, t[3] + step
    total, within = 0.0, True
    while min(a, b, c, d) >= 0:
        p = 10 ** log10_prob(a, b, c, d)
        if p <= bound:
            total += p
        else:
            within = False
        a, b, c, d = a + step, b - step, c - step, d + step
    return total, within


def strand_test(target, t, one_sided):
    n = sum(t)
    if target > 0 and n > 2 * target:
        t = [x * target // n for x in t]
    p = 10 ** log10_prob(*t)
    bound = p * (1 + 1e-10)
    first, first_within = side(t, -1, bound)
    second, second_within = side(t, +1, bound)
    if not one_sided:
        v = first + second + p
    elif first_within:
        v = (min(first, second) if second_within else first) + p
    else:
        v = second + p
    return t, min(v, 1.0)


for line in sys.stdin:
    w = line.split()
    if not w:
        continue
    target, a, b, c, d, one = map(int, w)
    t, p = strand_test(target, [a, b, c, d], one)
    ref = fisher_exact([[t[0], t[1]], [t[2], t[3]]], alternative="two-sided")[1] if not one else p
    print("%d %d %d %d %.17g %.17g" % (t[0], t[1], t[2], t[3], p, ref))
