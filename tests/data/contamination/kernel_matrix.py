#!/usr/bin/env python3
"""The Gaussian kernel matrix of the contamination segmentation with numpy:
reads "alt depth" lines and prints the N x N matrix
exp(-(f_a - f_b)^2 / (2 * 0.025)), f = alt / depth folded into [0, 0.5],
one row per line."""
import sys

import numpy as np

x = np.array([[float(v) for v in l.split()] for l in sys.stdin if l.strip()])
f = x[:, 0] / x[:, 1]
f = np.where(f > 0.5, 1 - f, f)
k = np.exp(-np.subtract.outer(f, f) ** 2 / (2 * 0.025))
for row in k:
    print(' '.join(repr(float(v)) for v in row))
