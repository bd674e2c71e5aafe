#!/usr/bin/env python3
"""Writes training tables of the candidate model with a known rule: positive
rows (flag 7) have more supporting reads and tighter breakends than negative
ones (flag 1), with noise. A few rows of other flags take no part.

Usage: make_training_tables.py OUTDIR SEED  (writes train.csv, valid.csv,
test.csv)"""
import os
import random
import sys

out, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
header = "flag,label,type,len,cnt,dp,var_pos0,var_pos1,var_svlen,var_pos0_r,var_pos1_r,var_svlen_r,predict\n"
for name, rows in (("train", 1500), ("valid", 500), ("test", 600)):
    with open(os.path.join(out, name + ".csv"), "w") as f:
        f.write(header)
        for i in range(rows):
            pos = rng.random() < 0.3
            flag = 7 if pos else 1
            if rng.random() < 0.02:
                flag = rng.choice((0, 3, 5))
            t = rng.randint(0, 1)
            ln = int(rng.expovariate(1 / 800.0)) + 50
            cnt = max(1, int(rng.gauss(11 if pos else 5, 3)))
            dp = max(1, int(rng.gauss(30, 5)))
            v0 = abs(rng.gauss(8 if pos else 25, 10))
            v1 = abs(rng.gauss(8 if pos else 25, 10))
            vs = abs(rng.gauss(10, 8))
            f.write("%d,20:%d-%d,%d,%d,%d,%d,%f,%f,%f,%f,%f,%f,0\n" %
                    (flag, i, i + ln, t, ln, cnt, dp, v0, v1, vs, v0 / ln, v1 / ln, vs / ln))
