#!/usr/bin/env python3
"""Site records of a sample contaminated by another person, simulated with
numpy for tests/algo/onco/ContaminationFitTest.cpp:

    simulate_records.py SITES DEPTH CONTAMINATION SEED

Per site: a population ALT frequency AF uniform in [0.01, 0.2]; the
sample's and the contaminant's genotypes drawn under Hardy-Weinberg from AF;
a depth drawn as Poisson(DEPTH); each read from the contaminant with
probability CONTAMINATION, else from the sample, showing ALT with the share
of ALT alleles of its person's genotype; a read is a sequencing error with
probability 0.002 (then one of the two other bases). Prints "position AF
ref alt other" lines, positions 1000 apart.
"""
import sys

import numpy as np

n, depth, c, seed = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
rng = np.random.default_rng(seed)
af = rng.uniform(0.01, 0.2, n)
g_self = rng.binomial(2, af)
g_cont = rng.binomial(2, af)
d = rng.poisson(depth, n)
for i in range(n):
    from_cont = rng.random(d[i]) < c
    p_alt = np.where(from_cont, g_cont[i] / 2, g_self[i] / 2)
    alt = rng.random(d[i]) < p_alt
    err = rng.random(d[i]) < 0.002
    other = int(err.sum())
    alt_n = int((alt & ~err).sum())
    ref_n = int((~alt & ~err).sum())
    print(1000 * (i + 1), repr(float(af[i])), ref_n, alt_n, other)
