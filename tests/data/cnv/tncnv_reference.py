#!/usr/bin/python3
"""Reference values for the allelic copy-number models, from numpy and scipy:
one tab-separated line per case, "kind", the inputs, then the expected values.

  snp     alt ref lambda f            snpLogLikelihood (numpy transcription)
  gamma   alt ref alpha beta f        gammaBiasLogLikelihood (numpy transcription)
  quad    alt ref alpha beta f        ln of the integral the gamma form approximates
  beta    a b x p                     I_x(a,b)  1-I_x(a,b)  I^-1_p(a,b)
  binom   k depth                     binomtest(k, depth, 0.5) two-sided p-value
  ks      n a... m b...               ks_2samp statistic
  deciles n x...                      numpy.percentile(weibull) at 10..90
"""
import numpy as np
from scipy import integrate, special, stats

rng = np.random.RandomState(11)


def fmt(*v):
    return "\t".join(repr(float(x)) if isinstance(x, (float, np.floating)) else str(x) for x in v)


def snp(alt, ref, lam, f):
    n = alt + ref
    ta = special.xlogy(ref, f) + special.xlogy(ref, lam) + special.xlogy(alt, 1 - f) - special.xlogy(n, f * lam + 1 - f)
    tb = special.xlogy(ref, 1 - f) + special.xlogy(ref, lam) + special.xlogy(alt, f) - special.xlogy(n, lam * (1 - f) + f)
    hi, lo = max(ta, tb), min(ta, tb)
    if hi == -np.inf:
        return hi
    return hi + np.log1p(np.exp(lo - hi))


def gamma_form(alt, ref, a, b, f):
    n = alt + ref
    g = (alt - a + 1) * (1 - f) + b * f
    lam0 = (np.sqrt(g * g + 4 * b * f * (1 - f) * (a + ref - 1)) - g) / (2 * b * (1 - f))
    w = (1 - f) / ((1 - f) * lam0 + f)
    kappa = n * w * w - (a + ref - 1) / (lam0 * lam0)
    rho = 1 - kappa * lam0 * lam0
    tau = -kappa * lam0
    return (a * np.log(b) - special.gammaln(a) + alt * np.log(f) + ref * np.log(1 - f) + (a + ref - rho) * np.log(lam0)
            + (tau - b) * lam0 - n * np.log((1 - f) * lam0 + f) + special.gammaln(rho) - rho * np.log(tau))


def gamma_quad(alt, ref, a, b, f):
    n = alt + ref

    def integrand(lam):
        return np.exp(a * np.log(b) - special.gammaln(a) + (a - 1) * np.log(lam) - b * lam + alt * np.log(f)
                      + ref * np.log((1 - f) * lam) - n * np.log(f + (1 - f) * lam))
    v, _ = integrate.quad(integrand, 0, np.inf, limit=400, epsabs=0, epsrel=1e-12)
    return np.log(v)


for alt, ref in [(0, 12), (12, 0), (5, 5), (3, 17), (40, 60), (1, 1), (120, 80)]:
    for lam in [0.7, 1.0, 1.3]:
        for f in [0.0, 0.001, 0.2, 0.5]:
            print(fmt("snp", alt, ref, lam, f, snp(alt, ref, lam, f)))
for alt, ref in [(0, 12), (12, 0), (5, 5), (3, 17), (40, 60), (120, 80)]:
    for mu, var in [(1.0, 0.1), (1.1, 0.01), (0.9, 0.05)]:
        for f in [0.05, 0.3, 0.5, 0.8]:
            a, b = mu * mu / var, mu / var
            print(fmt("gamma", alt, ref, a, b, f, gamma_form(alt, ref, a, b, f)))
for depth in [10, 30, 60, 100, 200]:
    for share in [0.1, 0.33, 0.5]:
        alt = int(round(depth * share))
        for mu, var in [(1.0, 0.01), (1.05, 0.05)]:
            for f in [0.1, 0.33, 0.5]:
                a, b = mu * mu / var, mu / var
                print(fmt("quad", alt, depth - alt, a, b, f, gamma_quad(alt, depth - alt, a, b, f)))
for a, b in [(1, 1), (0.5, 3), (11, 6), (25, 7), (101, 99), (1000, 37), (10000, 9000), (5, 10000), (7.5, 95)]:
    for x, p in [(0.001, 0.01), (0.3, 0.25), (0.5, 0.5), (0.52, 0.9), (0.9, 0.999)]:
        print(fmt("beta", a, b, x, p, special.betainc(a, b, x), special.betainc(b, a, 1 - x),
                  special.betaincinv(a, b, p)))
for depth in [2, 15, 20, 37, 60, 200]:
    for k in range(0, depth // 2 + 1, max(1, depth // 12)):
        print(fmt("binom", k, depth, stats.binomtest(k, depth, 0.5).pvalue))
for n, m in [(5, 7), (20, 20), (50, 13), (1, 9)]:
    a = rng.normal(0, 1, n)
    b = rng.normal(0.4, 1.3, m)
    print(fmt("ks", n, *a, m, *b, stats.ks_2samp(a, b).statistic))
for n in [1, 2, 5, 50, 100, 37]:
    x = rng.gamma(2.0, 1.0, n)
    print(fmt("deciles", n, *x, *np.percentile(x, np.arange(10, 100, 10), method="weibull")))
