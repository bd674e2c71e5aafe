#!/usr/bin/env python3
"""An independent numpy transcription of the recalibration mixture model:
the reproducible generator, the Gaussian components, variational Bayes
training, evaluation with marginalised missing values and the culprit.

Input (TSV, one datum a line): training flag, prior, then d values, then d
missing flags (0/1). Output: one line per datum, "lod culprit".

Usage: vqsr_reference.py DATA.tsv SEED K_POS K_NEG PARTSIZE MIN_ITER MAX_ITER
       ITER_FOR_MARGINAL MODE CONSISTENT BAD_LOD_THRESH
The run generator is made from SEED and advanced 801 steps first.
"""
import math
import sys

import numpy as np
from scipy.special import digamma

MASK = (1 << 48) - 1
MULT = 0x5DEECE66D


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


class Random:
    def __init__(self, seed):
        self.seed = (seed ^ MULT) & MASK
        self.have = False
        self.cached = 0.0

    def next(self, bits):
        self.seed = (self.seed * MULT + 0xB) & MASK
        return s32(self.seed >> (48 - bits))

    def next_double(self):
        return ((self.next(26) << 27) + self.next(27)) * (1.0 / (1 << 53))

    def next_boolean(self):
        return self.next(1) != 0

    def next_long(self):
        hi = self.next(32)
        lo = self.next(32)
        v = ((hi << 32) + lo) & 0xFFFFFFFFFFFFFFFF
        return v - (1 << 64) if v >> 63 else v

    def next_gaussian(self):
        if self.have:
            self.have = False
            return self.cached
        while True:
            x = 2 * self.next_double() - 1
            y = 2 * self.next_double() - 1
            s = x * x + y * y
            if 0 < s < 1:
                break
        m = math.sqrt((math.log(s) * -2.0) / s)
        self.cached = y * m
        self.have = True
        return x * m


class Gaussian:
    def __init__(self, d, shrinkage, dirichlet, prior_counts):
        self.d = d
        self.mu = np.zeros(d)
        self.sigma = np.zeros((d, d))
        self.inv = np.zeros((d, d))
        self.prob_sum = 0.0
        self.hp_a = prior_counts
        self.hp_b = shrinkage
        self.hp_lambda = dirichlet
        self.denom = 0.0

    def random_mean(self, r):
        for i in range(self.d):
            self.mu[i] = r.next_double() * 8 - 4

    def random_cov(self, r):
        L = np.zeros((self.d, self.d))
        for i in range(self.d):
            for j in range(i, self.d):
                mag = r.next_double() * 1.25 + 0.55
                L[j, i] = -mag if r.next_boolean() else mag
        self.sigma = L @ L.T

    def log_det(self):
        return 2 * np.sum(np.log(np.diag(np.linalg.cholesky(self.sigma))))

    def precompute_eval(self):
        self.inv = np.linalg.inv(self.sigma)
        self.denom = -(self.d * 0.5) * math.log10(2 * math.pi) - 0.5 * self.log_det() / math.log(10)

    def precompute_vb(self, sum_lambda):
        self.inv = np.linalg.inv(self.sigma) * self.hp_a
        s = sum(digamma((self.hp_a - k) * 0.5) for k in range(self.d))
        e = ((s - self.log_det()) + self.d * math.log(2)) * 0.5
        self.denom = (-self.d / (2 * self.hp_b) + (digamma(self.hp_lambda) - digamma(sum_lambda)) + e) / math.log(10)

    def log10_density(self, X):
        diff = X - self.mu
        q = np.einsum("ij,jk,ik->i", diff, self.inv, diff)
        return q * (-0.5 * math.log10(math.e)) + self.denom


class Model:
    def __init__(self, K, d, p, rnd):
        self.K, self.d, self.p, self.r = K, d, p, rnd
        self.g = [Gaussian(d, p["shrinkage"], p["dirichlet"], p["prior_counts"]) for _ in range(K)]
        self.w = np.full(K, math.log10(1.0 / K))
        self.ready = False

    def init_random(self, X):
        for g in self.g:
            g.random_mean(self.r)
        for _ in range(self.p["kmeans_iter"]):
            dist = np.stack([np.sum((g.mu - X) ** 2, axis=1) for g in self.g], axis=1)
            assign = np.argmin(dist, axis=1)
            for k, g in enumerate(self.g):
                sel = X[assign == k]
                if len(sel):
                    g.mu = sel.sum(axis=0) / len(sel)
                else:
                    g.mu = np.zeros(self.d)
            for k, g in enumerate(self.g):
                if not np.any(assign == k):
                    g.random_mean(self.r)
        for g in self.g:
            g.prob_sum = 1.0 / self.K
            g.random_cov(self.r)

    def estep(self, X):
        sl = sum(g.hp_lambda for g in self.g)
        for g in self.g:
            g.precompute_vb(sl)
        L = np.stack([g.log10_density(X) for g in self.g], axis=1)
        P = 10 ** (L - L.max(axis=1, keepdims=True))
        return P / P.sum(axis=1, keepdims=True)

    def maximize(self, X, R, m0, prior_scatter, shrinkage, dirichlet, prior_counts, plain):
        for k, g in enumerate(self.g):
            r = R[:, k]
            n = max((0.0 if plain else 1e-10) + r.sum(), 1e-10)
            xbar = (r[:, None] * X).sum(axis=0) / n
            g.prob_sum = n
            sw = n / (shrinkage + n)
            pw = 1 - sw
            shift = np.outer(xbar - m0, xbar - m0) * (sw * shrinkage)
            diff = X - xbar
            scatter = (diff * r[:, None]).T @ diff
            g.sigma = scatter + prior_scatter + shift
            g.mu = xbar * sw + pw * m0
            if plain:
                g.sigma = g.sigma / n
            else:
                g.hp_a = prior_counts + n
                g.hp_b = shrinkage + n
                g.hp_lambda = dirichlet + n

    def weight_delta(self):
        n = np.array([g.prob_sum for g in self.g])
        w = np.log10(n / n.sum())
        m = w.max()
        w = np.log10(10 ** (w - m) / np.sum(10 ** (w - m)))
        delta = np.sum(np.abs(self.w - w))
        self.w = w
        return delta

    def train(self, X):
        p = self.p
        self.init_random(X)
        R = None
        for i in range(p["max_iter"]):
            R = self.estep(X)
            self.maximize(X, R, np.zeros(self.d), np.eye(self.d) / 200.0, p["shrinkage"], p["dirichlet"],
                          p["prior_counts"], False)
            delta = self.weight_delta()
            if i >= p["min_iter"] - 1 and delta < p["prob_tol"]:
                break
        self.maximize(X, R, np.zeros(self.d), np.zeros((self.d, self.d)), 0, 0, 0, True)
        for g in self.g:
            if g.prob_sum < 1e-10:
                g.prob_sum = 1e-10
                g.sigma = np.eye(self.d) * 1e-4
            for _ in range(self.d):
                try:
                    np.linalg.cholesky(g.sigma)
                    break
                except np.linalg.LinAlgError:
                    g.sigma = g.sigma + np.eye(self.d) * 1e-4
        self.weight_delta()

    def mixture(self, x):
        v = np.array([self.w[k] + g.log10_density(x[None, :])[0] for k, g in enumerate(self.g)])
        m = v.max()
        return m, np.sum(10 ** (v - m))

    def evaluate_datum(self, x, miss, rnd):
        if not miss.any():
            m, s = self.mixture(x)
            return m + math.log10(s)
        S = self.p["iter_for_marginal"]
        total, count = 0.0, 0
        x = x.copy()
        if self.p["iter_for_marginal_mode"] == 0:
            for j in range(self.d):
                if miss[j]:
                    for _ in range(S):
                        x[j] = rnd.next_gaussian()
                        m, s = self.mixture(x)
                        total += 10 ** m * s
                        count += 1
        else:
            for _ in range(S * int(miss.sum())):
                for j in range(self.d):
                    if miss[j]:
                        x[j] = rnd.next_gaussian()
                m, s = self.mixture(x)
                total += 10 ** m * s
                count += 1
        return math.log10(total / count), x

    def evaluate(self, X, M, prior, lod, contrastive):
        if not self.ready:
            for g in self.g:
                g.precompute_eval()
            self.ready = True
        n = len(X)
        P = self.p["partsize"]
        chunks = (n - 1) // P + 1
        if self.p["consistent"]:
            streams = [self.r] * chunks
        else:
            u = s32(self.r.next_long())
            streams = []
            for c in range(chunks):
                mix = (0x9E3779B9 + c + ((u << 6) & 0xFFFFFFFF) + ((u >> 2) & 0xFFFFFFFF)) & 0xFFFFFFFF
                streams.append(Random(s32((u & 0xFFFFFFFF) ^ mix)))
        for c in range(chunks):
            rnd = streams[c]
            for i in range(c * P, min(n, (c + 1) * P)):
                res = self.evaluate_datum(X[i], M[i], rnd)
                if isinstance(res, tuple):
                    this, X[i] = res
                else:
                    this = res
                if not contrastive:
                    lod[i] = this
                elif abs(lod[i]) > sys.float_info.max:
                    lod[i] = (rnd.next_double() + 1) * self.p["min_accept_lod"]
                else:
                    lod[i] = prior[i] - this + lod[i]

    def one_dim(self, x, miss, a):
        if miss[a]:
            return float("nan")
        v = []
        for k, g in enumerate(self.g):
            s = g.sigma[a, a]
            z = (x[a] - g.mu[a]) / s
            v.append(self.w[k] + z * z * (-0.5 * math.log10(math.e)) - math.log10(s * math.sqrt(2 * math.pi)))
        v = np.array(v)
        m = v.max()
        return m + math.log10(np.sum(10 ** (v - m)))


def main():
    a = sys.argv[1:]
    rows = [line.split() for line in open(a[0]) if line.strip()]
    seed, kpos, kneg, partsize, min_iter, max_iter, ifm, mode, consistent = map(int, a[1:10])
    bad_thresh = float(a[10])
    d = (len(rows[0]) - 2) // 2
    training = np.array([int(r[0]) for r in rows], dtype=bool)
    prior = np.array([float(r[1]) for r in rows])
    X = np.array([[float(v) for v in r[2:2 + d]] for r in rows])
    M = np.array([[int(v) for v in r[2 + d:]] for r in rows], dtype=bool)
    rnd = Random(seed)
    for _ in range(801):
        rnd.next(32)
    p = dict(shrinkage=1.0, dirichlet=0.001, prior_counts=20.0, kmeans_iter=100, max_iter=max_iter,
             min_iter=min_iter, prob_tol=0.002, partsize=partsize, iter_for_marginal=ifm,
             iter_for_marginal_mode=mode, consistent=consistent, min_accept_lod=-2000.0)
    lod = np.zeros(len(X))
    pos = Model(kpos, d, p, rnd)
    pos.train(X[training])
    pos.evaluate(X, M, prior, lod, False)
    neg_sel = np.isfinite(lod) & (lod < bad_thresh)
    neg = Model(kneg, d, p, rnd)
    neg.train(X[neg_sel])
    neg.evaluate(X, M, prior, lod, True)
    for i in range(len(X)):
        best, culprit = sys.float_info.max, -1
        for j in range(d):
            pp = pos.one_dim(X[i], M[i], j)
            qq = neg.one_dim(X[i], M[i], j)
            if not math.isnan(pp) and not math.isnan(qq) and pp - qq < best:
                best, culprit = pp - qq, j
        print("%.17g %d" % (lod[i], culprit))


if __name__ == "__main__":
    main()
