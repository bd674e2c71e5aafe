#!/usr/bin/env python3
"""Checks of a UMI training run on the bench UMI data (make-umi-data.sh).

Usage:
  umi_train_check.py pcr-truth DATADIR [FAMILIES]
      The simulator's rate of PCR substitutions carried by exactly one read
      of a family: P(one read of k carries it) / k at a position, for
      k = 2..8, from the simulator's own PCR genealogy and rates.txt.
  umi_train_check.py calibration OUT.bam REF.fa VARIANTS.bed [MIN_BASES]
      Observed error rate of consensus bases per reported quality (up to
      40) against the reference, planted variant sites masked; bins of at
      least MIN_BASES (100000) bases. Prints "Q bases errors observed_Q
      delta" lines and the largest |delta|.
"""
import math
import os
import sys

import numpy as np


def pcr_truth(data, families):
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(here, "..", "tests", "tools"))
    import simulate_umi

    rates = {}
    for line in open(os.path.join(data, "rates.txt")):
        k, v = line.split()[:2]
        rates[k] = v

    class A:
        pass

    a = A()
    a.sub_rate = float(rates["substitution_per_base_cycle"])
    a.indel_rate = 0.0
    a.umi_error = 0.0
    a.seed = 58
    sim = simulate_umi.Sim(a, "")
    flen = 350
    ratio = []
    for k in range(2, 9):
        one = 0
        for _ in range(families):
            copies = sim.pcr(flen, k)
            if len(copies) < k:
                continue
            carriers = {}
            for c in copies:
                for off, kind, base in set(c):
                    if kind == 0:
                        carriers[(off, base)] = carriers.get((off, base), 0) + 1
            one += sum(1 for n in carriers.values() if n == 1)
        r = one / (families * flen) / k
        ratio.append(r)
        print("k %d one-read rate %.3g" % (k, r))
    print("pcr one-read rate %.3g (k = 2..8 mean; range %.3g..%.3g)" % (np.mean(ratio), min(ratio), max(ratio)))


def calibration(out_path, ref_path, var_path, min_bases):
    import pysam

    fa = pysam.FastaFile(ref_path)
    ref = {c: fa.fetch(c).upper() for c in fa.references}
    masked = set()
    for line in open(var_path):
        c, s, e = line.split()[:3]
        masked.update((c, p) for p in range(int(s), int(e)))
    bases = np.zeros(256, dtype=np.int64)
    errors = np.zeros(256, dtype=np.int64)
    for r in pysam.AlignmentFile(out_path):
        if r.is_unmapped or r.is_secondary or r.is_supplementary:
            continue
        seq, qual, c = r.query_sequence, r.query_qualities, r.reference_name
        rs = ref[c]
        for q, p in r.get_aligned_pairs(matches_only=True):
            if (c, p) in masked or seq[q] == "N":
                continue
            bases[qual[q]] += 1
            errors[qual[q]] += seq[q] != rs[p]
    worst = 0.0
    print("Q bases errors observed_Q delta")
    for q in range(0, 41):
        if bases[q] < min_bases:
            continue
        if errors[q] == 0:
            obs = -10 * math.log10(1 / (bases[q] + 1))
            print("%d %d 0 >%.1f -" % (q, bases[q], obs))
            worst = max(worst, max(0.0, q - obs))
            continue
        obs = -10 * math.log10(errors[q] / bases[q])
        print("%d %d %d %.1f %+.1f" % (q, bases[q], errors[q], obs, obs - q))
        worst = max(worst, abs(obs - q))
    print("largest |observed - reported| %.1f" % worst)


def main():
    if sys.argv[1] == "pcr-truth":
        pcr_truth(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 4000)
    else:
        calibration(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]) if len(sys.argv) > 5 else 100000)


if __name__ == "__main__":
    main()
