#!/usr/bin/python3
"""Inbreeding coefficients and the excess-heterozygosity test of one site,
computed the long way for cross-checking the annotator.

Input lines, one per sample: the called genotype as counts per allele (REF
first; "-" for no call), a blank, then the log10 likelihoods of the diploid
genotypes in VCF order. Output lines: "InbreedingCoeff V", "AS_InbreedingCoeff
V,V,...", "ExcessHet V" ("%.4f"; "-" where there is no value).
"""
import math
import sys
from fractions import Fraction
from itertools import combinations_with_replacement

MIN_SAMPLES = 10
rows = [l.split() for l in sys.stdin if l.strip()]
n_alleles = len(rows[0][0].split(",")) if rows[0][0] != "-" else None
if n_alleles is None:
    n_alleles = next(len(r[0].split(",")) for r in rows if r[0] != "-")
# VCF genotype order: (a, b) with a <= b, b the slower index.
order = sorted(combinations_with_replacement(range(n_alleles), 2), key=lambda g: (g[1], g[0]))

# Posteriors with flat priors.
het_total = 0.0
het = [0.0] * n_alleles
copies = [0.0] * n_alleles
diploid = 0
for gt, *ll in rows:
    ll = [float(x) for x in ll]
    if len(ll) != len(order):
        continue
    w = [10 ** x for x in ll]
    z = sum(w)
    diploid += 1
    for (a, b), x in zip(order, w):
        p = x / z
        copies[a] += p
        copies[b] += p
        if a != b:
            het_total += p
            het[a] += p
            het[b] += p


def f4(v):
    s = "%.4f" % v
    return s[1:] if s.startswith("-") and float(s) == 0 else s


if diploid >= MIN_SAMPLES:
    freqs = [c / (2 * diploid) for c in copies]
    expected = diploid * (1 - sum(f * f for f in freqs))
    print("InbreedingCoeff", f4(1 - het_total / expected) if expected > 0 else "-")
    out = []
    for k in range(1, n_alleles):
        e = diploid * 2 * freqs[k] * (1 - freqs[k])
        out.append(f4(1 - het[k] / e) if e > 0 else ".")
    print("AS_InbreedingCoeff", ",".join(out))
else:
    print("InbreedingCoeff -")
    print("AS_InbreedingCoeff -")

# Exact test: heterozygote counts at fixed allele counts, ALTs pooled.
called = [list(map(int, r[0].split(","))) for r in rows if r[0] != "-"]
called = [g for g in called if sum(g) == 2]
N = len(called)
if N == 0:
    print("ExcessHet -")
else:
    hets = sum(1 for g in called if g[0] == 1)
    n_ref = sum(g[0] for g in called)
    n_alt = 2 * N - n_ref

    def prob(h):
        # Levene: N! / (AA! AB! BB!) * 2^AB * nA! nB! / (2N)!
        aa, bb = (n_ref - h) // 2, (n_alt - h) // 2
        return Fraction(math.factorial(N) * 2 ** h * math.factorial(n_ref) * math.factorial(n_alt),
                        math.factorial(aa) * math.factorial(h) * math.factorial(bb) * math.factorial(2 * N))

    hs = [h for h in range(0, min(n_ref, n_alt) + 1) if (n_ref - h) % 2 == 0 and (n_alt - h) % 2 == 0]
    total = sum(prob(h) for h in hs)
    assert total == 1
    tail = sum(prob(h) for h in hs if h >= hets)
    print("ExcessHet", f4(max(0.0, -10 * math.log10(float(tail)))))
