#!/usr/bin/python3
"""Reference values of the somatic allele-fraction model, transcribed to
numpy/scipy independently of the C++ code, printed as text for
SomaticLikelihoodModelTest.

  somatic-model-ref.py digamma X...     psi(x) from scipy, one per line
  somatic-model-ref.py cases SEED N     N random read-by-allele matrices:
      case nRead nAllele
      L <log10 likelihoods, row-major>
      P <posterior pseudocounts, flat prior>
      E <log10 evidence, flat prior>
      O <allele log odds>
  somatic-model-ref.py odds             the allele log odds of the matrix
      on standard input: one read per line, its log10 likelihoods per
      allele (reference first)
"""
import sys

import numpy as np
from scipy.special import digamma, gammaln

LOG10E = 0.4342944819032518


def weights(alpha):
    return np.exp(digamma(alpha) - digamma(alpha.sum()))


def posterior(lik, prior):
    post = np.ones(len(prior))
    while True:
        w = weights(post)
        q = lik * w
        resp = q / q.sum(axis=1, keepdims=True) if len(lik) else q
        new = resp.sum(axis=0) + prior
        change = np.abs(new - post).sum()
        post = new
        if change < 0.001 * new.sum():
            return post


def norm(v):
    return (gammaln(v.sum()) - gammaln(v).sum()) * LOG10E


def evidence(l10, prior):
    lik = np.power(10.0, l10)
    alpha = posterior(lik, prior)
    w = weights(alpha)
    total = norm(prior) - norm(alpha)
    for r in range(len(lik)):
        z = w * lik[r]
        z = z / z.sum()
        keep = z >= 1e-8
        total += (z * l10[r]).sum() - (z[keep] * np.log10(z[keep])).sum()
    return total


def log_odds(l10):
    n = l10.shape[1]
    full = evidence(l10, np.ones(n))
    return [full - evidence(np.delete(l10, a, axis=1), np.ones(n - 1)) for a in range(1, n)]


def fmt(xs):
    return " ".join(repr(float(x)) for x in xs)


def main():
    if sys.argv[1] == "digamma":
        for x in sys.argv[2:]:
            print(repr(float(digamma(float(x)))))
        return
    if sys.argv[1] == "odds":
        rows = [[float(x) for x in line.split()] for line in sys.stdin if line.strip()]
        print(fmt(log_odds(np.array(rows))))
        return
    rng = np.random.default_rng(int(sys.argv[2]))
    for _ in range(int(sys.argv[3])):
        n_read = int(rng.integers(0, 40))
        n_allele = int(rng.integers(1, 5))
        # Mostly near 0 with some reads strongly for one allele.
        l10 = -rng.exponential(2.0, size=(n_read, n_allele))
        for r in range(n_read):
            if rng.random() < 0.3:
                l10[r, rng.integers(0, n_allele)] -= 30.0
        print("case", n_read, n_allele)
        print("L", fmt(l10.ravel()))
        print("P", fmt(posterior(np.power(10.0, l10), np.ones(n_allele))))
        print("E", repr(float(evidence(l10, np.ones(n_allele)))))
        print("O", fmt(log_odds(l10)))


main()
