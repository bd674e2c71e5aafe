#!/usr/bin/env python3
"""Synthetic training counts for the branch-tree rate fits, and an
independent numpy transcription of the fits run on them.

Usage: rate_fit.py base|indel OUT.txt [SEED]

Draws, for 100 sites and each family size k = 2..8, 10000 families (10^6
per size) whose number of units off the site's major allele follows the
model of the fits: j = 1 off with probability k (u_1 + e) - k (k - 1) e^2
(one PCR error carried by one read, or one sequencing error), j = 2 with
(k - 1) u_2 + C(k, 2) e^2 / 3, j >= 3 with (k - j + 1) u_j. Base units
have phred 37 (74 in half-phred steps); indel families have no e.

Writes the counts to OUT.txt, one site a line:
  base:  famCount[2..8], then 43 pairs "count qual"
  indel: nObs nDel nIns famCount[2..8], then 43 counts
and prints to stdout:
  gen u_1 .. u_7               (the generator's rates)
  measured u_1 .. u_7          (first threshold pair, before the ratio step)
  mu n mu_1 .. mu_n            (the fitted rate list, or "mu 0")
  values n v_1 .. v_n          (indel: the values the model is built from)
"""
import math
import sys

import numpy as np

OFF = {k: 1 + (k - 2) * (k + 3) // 2 for k in range(2, 9)}
NX = [200, 150, 100, 50]
PX = [0.99, 0.98, 0.97, 0.96, 0.95]
LB, UB = 5, 50
MU_MODEL_CUTOFF, MU_CUTOFF = 1e-5, 1e-20


def generate(kind, seed):
    rng = np.random.default_rng(seed)
    if kind == "base":
        u = [1e-3, 2e-4, 5e-5, 1.2e-5, 3e-6, 8e-7, 2e-7]
        e = 10 ** (-74 / 20)
    else:
        u = [5e-4, 8e-5, 2e-5, 5e-6, 1.2e-6, 3e-7, 8e-8]
        e = 0.0
    sites = []
    for _ in range(100):
        fam = np.zeros(9, dtype=np.int64)
        cnt = np.zeros(43, dtype=np.int64)
        qual = np.zeros(43, dtype=np.int64)
        for k in range(2, 9):
            n = 10000
            p = np.zeros(k + 1)
            for j in range(1, k + 1):
                x = k - j + 1
                if j == 1:
                    p[j] = k * (u[0] + e) - k * (k - 1) * e * e
                elif j == 2:
                    p[j] = x * u[1] + k * (k - 1) / 2 * e * e / 3
                else:
                    p[j] = x * u[j - 1] if j <= 7 else 0.0
            p[0] = 1 - p[1:].sum()
            draw = rng.multinomial(n, p)
            fam[k] = n
            for t in range(k + 1):
                cnt[OFF[k] + t] = draw[t]
                qual[OFF[k] + t] = draw[t] * k * 74 if kind == "base" else 0
        sites.append((fam, cnt, qual))
    return u, sites


def fit_threshold(sites, base, nx, px, bypass):
    """u[0..7] (u[0] unused) and whether the j loop completed."""
    u = [0.0] * 8
    clean = [s for s in sites if s[0][2] > nx and s[1][OFF[2]] >= round(px * s[0][2])]
    for j in range(1, 8):
        nfam = {k: sum(int(s[0][k]) for s in clean) for k in range(max(2, j), 9)}
        nalt = {k: sum(int(s[1][OFF[k] + j]) for s in clean) for k in nfam}
        q = {k: sum(int(s[2][OFF[k] + j]) for s in clean) for k in nfam}
        big = [k for k in sorted(nfam) if nfam[k] > 100000]
        if len(big) <= 1:
            continue
        pts = []
        for k in big:
            if len(pts) == 3:
                break
            x = k - j + 1
            y = nalt[k] / nfam[k]
            if base:
                if nalt[k] == 0 and j <= 2:
                    continue
                e = 10 ** (-q[k] / (k * nalt[k]) / 20) if nalt[k] else float("nan")
                if j == 1:
                    y += x * (x - 1) * e * e
                    if not bypass and y / x <= e:
                        if not pts:
                            continue
                        break
            else:
                e = float("nan") if nalt[k] == 0 else 1.0
            pts.append((x, y, e))
        if j == 1 and len(pts) < 2:
            return u, False
        if not pts:
            continue
        if len(pts) == 3:
            used = pts[1:]
        elif len(pts) == 2 and j > 1:
            used = pts[1:]
        else:
            used = pts
        xs = np.array([p[0] for p in used], dtype=float)
        ys = np.array([p[1] for p in used], dtype=float)
        slope = float((xs * ys).sum() / (xs * xs).sum())
        if not base or j >= 3:
            u[j] = slope
        elif j == 1:
            u[j] = slope - float(np.mean([p[2] for p in used]))
        else:
            u[j] = slope - float(np.mean([p[2] ** 2 for p in used])) / 3
    return u, True


def adjust(u):
    if u[3] > 0:
        u[2] = max(u[2], 1.5 * u[3])
    with np.errstate(divide="ignore", invalid="ignore"):
        r = np.float64(u[1]) / np.float64(u[2])
    if r > UB - 1:
        u[1] = UB * u[2]
    elif r < LB - 1:
        u[1] = LB * u[2]
    else:
        u[1] = float(u[1] * (1 + 1 / (r + 1)))


def create_mu_model(u):
    if not (math.isfinite(u[1]) and u[1] > 0):
        return None
    last = 1
    while last < 7 and u[last + 1] < u[last]:
        last += 1
    c = 0
    while c < 6 and 2 + c <= last and u[2 + c] > 0:
        c += 1
    if c <= 1:
        return None
    if c <= 3:
        lo, hi = 2, c + 1
    elif c == 4:
        lo, hi = 3, 5
    elif c == 5:
        lo, hi = 3, 5 if u[6] < MU_MODEL_CUTOFF else 6
    else:
        lo, hi = 3, 7
        if u[7] < MU_MODEL_CUTOFF:
            hi = 5 if u[6] < MU_MODEL_CUTOFF else 6
    idx = np.arange(lo, hi + 1, dtype=float)
    ly = np.log(np.array([u[i] for i in range(lo, hi + 1)]))
    xbar = idx.mean()
    b = float(((idx - xbar) * ly).sum() / ((idx - xbar) ** 2).sum())
    a = float((ly.sum() - b * idx.sum()) / len(idx))
    h = 4 if lo == 3 else 3
    out = []
    for i in range(1, 64):
        if i == 1:
            out.append(u[1])
            continue
        m = math.exp(a) * math.exp(b * i)
        if i <= h:
            measured = u[i - 1] > u[i]
        elif i <= hi:
            measured = u[i] >= MU_MODEL_CUTOFF and u[i - 1] > u[i]
        else:
            measured = False
        if measured:
            out.append(u[i])
            continue
        if m < MU_CUTOFF:
            break
        out.append(m)
    return out


def fit_pass(sites, base, bypass):
    u = None
    for nx in NX:
        for px in PX:
            u, done = fit_threshold(sites, base, nx, px, bypass)
            if done:
                adjust(u)
            mu = create_mu_model(u)
            if mu is not None:
                return mu, u
    return None, u


def fallback(u):
    if not (math.isfinite(u[1]) and u[1] > 0):
        return None
    if math.isfinite(u[2]) and u[2] > 0:
        return [u[1]] + [u[2] * 0.1 ** t for t in range(5)]
    return [u[1]] + [u[1] * 0.1 ** t for t in range(6)]


def main():
    kind, out = sys.argv[1], sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 58
    base = kind == "base"
    gen, sites = generate(kind, seed)
    n_del = n_ins = n_obs = 0
    with open(out, "w") as f:
        for fam, cnt, qual in sites:
            units = int(sum(k * fam[k] for k in range(2, 9)))
            off = int(sum(t * cnt[OFF[k] + t] for k in range(2, 9) for t in range(1, k + 1)))
            words = []
            if not base:
                d, i = (off * 3) // 5, off - (off * 3) // 5
                n_obs += units
                n_del += d
                n_ins += i
                words += [units, d, i]
            words += [int(fam[k]) for k in range(2, 9)]
            for b in range(43):
                words += [int(cnt[b]), int(qual[b])] if base else [int(cnt[b])]
            f.write(" ".join(map(str, words)) + "\n")
    print("gen " + " ".join("%.17g" % x for x in gen))
    u, _ = fit_threshold(sites, base, NX[0], PX[0], False)
    print("measured " + " ".join("%.17g" % x for x in u[1:]))
    mu, u = fit_pass(sites, base, False)
    if mu is None and base:
        mu, u = fit_pass(sites, base, True)
    if mu is None:
        mu = fallback(u)
    mu = mu or []
    print("mu %d %s" % (len(mu), " ".join("%.17g" % x for x in mu)))
    if not base and mu:
        n_indel = n_del + n_ins
        vals = [m * n_del / n_indel / 1.1111111111111112 for m in mu] + [0.1]
        vals += [m * n_ins / n_indel / 1.1111111111111112 for m in mu] + [0.1]
        print("values %d %s" % (len(vals), " ".join("%.17g" % x for x in vals)))


if __name__ == "__main__":
    main()
