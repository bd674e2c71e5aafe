#!/usr/bin/env python3
"""The test error of an independent gradient-boosted classifier
(HistGradientBoostingClassifier, positive rows weighted 10) trained on the
same rows as the candidate model: rows of flag 1 and 7 only, the ten
feature columns, the validation rows used for early stopping.

Usage: sklearn_error.py TRAIN VALID TEST"""
import sys

import numpy as np
from sklearn.ensemble import HistGradientBoostingClassifier


def load(path):
    x, y = [], []
    with open(path) as f:
        next(f)
        for line in f:
            v = line.rstrip("\n").split(",")
            if v[0] not in ("1", "7"):
                continue
            x.append([float(a) for a in v[2:12]])
            y.append(1 if v[0] == "7" else 0)
    return np.array(x), np.array(y)


xt, yt = load(sys.argv[1])
xv, yv = load(sys.argv[2])
xs, ys = load(sys.argv[3])
x = np.vstack([xt, xv])
y = np.concatenate([yt, yv])
w = np.where(y == 1, 10.0, 1.0)
clf = HistGradientBoostingClassifier(learning_rate=0.05, max_leaf_nodes=21, categorical_features=[0],
                                     early_stopping=True, validation_fraction=len(yv) / len(y),
                                     n_iter_no_change=50, max_iter=2000, random_state=2019)
clf.fit(x, y, sample_weight=w)
print("%.6f" % np.mean(clf.predict(xs) != ys))
