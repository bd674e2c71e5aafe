#!/usr/bin/python3
"""Independent peer of the somatic random-forest models.

Reads the calls and the truth, labels each call (same contig, position, REF
and ALT as a truth record), computes the features from `bcftools query`
output, rebalances the training half as the training does (at most twice
as many of the larger class, drawn at random, when fewer than 20% or more
than 80% are positive), fits scikit-learn's RandomForestClassifier (100
trees, depth 15, NaN as the sentinel FLT_MAX/4, since scikit-learn 1.2
refuses NaN) and scores the held-out half.

  tnmodel_peer.py calls.vcf.gz truth.vcf.gz CONTIG SPLIT FEATURES SCORED.vcf.gz

FEATURES: comma-separated names: QUAL, an INFO field, FIELD<0>[i] (first
sample, element i) or A/B of two of those. SCORED: our TNModelApply output
for the same calls; its ML_PROB is compared on the held-out half.
Prints AUCs, the fit and predict times, and PASS/QUAL>=20 precision,
recall and F1.
"""
import re
import subprocess
import sys
import time

import numpy as np
from sklearn.ensemble import RandomForestClassifier
from sklearn.metrics import roc_auc_score

SENTINEL = np.float32(np.finfo(np.float32).max / 4)


def query(path, fmt):
    out = subprocess.run(["bcftools", "query", "-f", fmt, path], check=True, capture_output=True, text=True).stdout
    return [l.split("\t") for l in out.splitlines()]


def num(text, element=None):
    if text in (".", ""):
        return np.nan
    parts = text.split(",")
    if element is None:
        return sum(float(p) if p != "." else 0.0 for p in parts)
    return float(parts[element]) if element < len(parts) and parts[element] != "." else np.nan


def main():
    calls, truth, contig, split, features, scored = sys.argv[1:7]
    split = int(split)
    terms = []
    for f in features.split(","):
        terms.append([t.strip() for t in f.split("/")])
    info = sorted({t for f in terms for t in f if "<" not in t and t != "QUAL"})
    fmtn = sorted({re.sub(r"<.*", "", t) for f in terms for t in f if "<" in t})
    fmt = "%CHROM\t%POS\t%REF\t%ALT\t%QUAL"
    for n in info:
        fmt += "\t%INFO/" + n
    for n in fmtn:
        fmt += "\t[%" + n + ",]"  # every sample's value, the first one used
    fmt += "\n"
    truth_keys = {tuple(r[:4]) for r in query(truth, "%CHROM\t%POS\t%REF\t%ALT\n")}
    rows = query(calls, fmt)
    X, y, snp, first, qual = [], [], [], [], []
    for r in rows:
        values = {"QUAL": r[4]}
        at = 5
        for n in info:
            values["INFO:" + n] = r[at]
            at += 1
        for n in fmtn:
            values["FMT:" + n] = r[at].rstrip(",")  # samples joined by ","; the first sample first
            at += 1
        def term(t):
            m = re.match(r"(\w+)(<(\d+)>)?(\[(\d+)\])?$", t)
            name, sample, element = m.group(1), m.group(3), m.group(5)
            if name == "QUAL":
                return num(values["QUAL"])
            text = values["FMT:" + name] if sample is not None else values["INFO:" + name]
            return num(text, int(element) if element is not None else None)
        row = []
        for f in terms:
            v = term(f[0])
            if len(f) == 2:
                d = term(f[1])
                v = 0.5 if d == 0 else v / d
            row.append(v)
        X.append(row)
        y.append(1 if tuple(r[:4]) in truth_keys else 0)
        snp.append(len(r[2]) == 1 and len(r[3].split(",")[0]) == 1)
        first.append(r[0] == contig and int(r[1]) <= split)
        qual.append(num(r[4]))
    X = np.array(X, dtype=np.float32)
    X[np.isnan(X)] = SENTINEL
    y, snp, first, qual = np.array(y), np.array(snp), np.array(first), np.array(qual)
    ours = np.array([num(r[0]) for r in query(scored, "%INFO/ML_PROB\n")])
    passed = np.array([r[0] == "PASS" for r in query(scored, "%FILTER\n")])
    rng = np.random.RandomState(1024)
    total_fit = total_predict = 0.0
    held = ~first
    peer = np.zeros(len(y))
    for kind in (True, False):
        tr = np.where(first & (snp == kind))[0]
        te = np.where(held & (snp == kind))[0]
        if len(tr) == 0 or len(te) == 0 or len(set(y[tr])) < 2:
            continue
        pos, neg = tr[y[tr] == 1], tr[y[tr] == 0]
        ratio = len(pos) / len(tr)
        if ratio < 0.2 or ratio > 0.8:
            small, large = (pos, neg) if len(pos) < len(neg) else (neg, pos)
            large = rng.permutation(large)[: min(len(large), 2 * len(small))]
            tr = np.concatenate([large, small])
        rf = RandomForestClassifier(n_estimators=100, max_depth=15, min_samples_split=5, max_features="sqrt",
                                    n_jobs=8, random_state=1)
        t0 = time.time()
        rf.fit(X[tr], y[tr])
        total_fit += time.time() - t0
        t0 = time.time()
        peer[te] = rf.predict_proba(X[te])[:, 1]
        total_predict += time.time() - t0
    def prf(sel):
        tp = np.sum(sel & (y == 1) & held)
        fp = np.sum(sel & (y == 0) & held)
        fn = np.sum(~sel & (y == 1) & held)
        p = tp / (tp + fp) if tp + fp else float("nan")
        r = tp / (tp + fn) if tp + fn else float("nan")
        return p, r, 2 * p * r / (p + r) if p + r else float("nan")
    print("held-out rows %d (positives %d)" % (held.sum(), y[held].sum()))
    print("AUC ours %.4f peer %.4f" % (roc_auc_score(y[held], ours[held]), roc_auc_score(y[held], peer[held])))
    print("peer fit seconds %.2f predict_proba seconds %.2f" % (total_fit, total_predict))
    print("PASS precision %.4f recall %.4f F1 %.4f" % prf(passed))
    print("QUAL>=20 precision %.4f recall %.4f F1 %.4f" % prf(np.nan_to_num(qual) >= 20))


if __name__ == "__main__":
    main()
