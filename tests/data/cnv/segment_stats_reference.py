#!/usr/bin/env python3
"""A plain-Python transcription of the segmentation statistics (the normal
distribution through erfc, the hypergeometric one summed from lgamma), for
tests/algo/cnv/SegmentStatisticsTest.cpp. Prints "nu X VALUE", "tail B N VALUE"
lines and "boundary NPERM ALPHA ETA v1 v2 ..." (the whole table)."""
import math



def phi(x):
    return 0.5 * math.erfc(-x / math.sqrt(2))


def nu(x, tol):
    if x <= 0.01:
        return math.exp(-0.583 * x)
    l = math.log(2) - 2 * math.log(x)
    l0 = l
    m = 1
    while m <= 2:
        l -= 2 * phi(-x * math.sqrt(m) / 2) / m
        m += 1
    k = 2
    while abs((l - l0) / l) > tol:
        l0 = l
        for _ in range(k):
            l -= 2 * phi(-x * math.sqrt(m) / 2) / m
            m += 1
        k *= 2
    return math.exp(l)


def F(y):
    return 8 * y / (1 - 4 * y * y) + 2 * math.log((1 + 2 * y) / (1 - 2 * y))


def tail(b, n, delta, ngrid=100, tol=1e-6):
    step = (0.5 - delta) / ngrid
    c = b / math.sqrt(n)
    t = 0.5 - 0.5 * step
    tl = (0.5 - step) + step
    s = 0.0
    for _ in range(ngrid):
        t += step
        x = c / math.sqrt(t * (1 - t))
        v = nu(x, tol)
        s += (F(tl + step - 0.5) - F(tl - 0.5)) * v * v
        tl += step
    return 0.19947114 * b ** 3 * math.exp(-b * b / 2) * s


def lc(a, c):
    if a < c:
        return -1.7976931348623157e308
    return math.lgamma(a + 1) - math.lgamma(c + 1) - math.lgamma(a - c + 1)


def hcdf(r, N, j, n):
    if r < j + n - N:
        return 0.0
    # The distribution function summed from the probabilities.
    lo = max(0, j + n - N)
    total = sum(math.exp(lc(j, k) + lc(N - j, n - k) - lc(N, n)) for k in range(lo, min(r, j, n) + 1))
    return min(1.0, max(0.0, total))


def boundary(N, j, e, b):
    lo = 1
    for r in range(j):
        if r > 0:
            lo = b[r - 1] + 1
        hi = N
        while hi - lo >= 2:
            mid = (lo + hi) // 2
            if hcdf(r, N, j, mid) <= e:
                hi = mid
            else:
                lo = mid
        b[r] = hi
    l0 = lc(N, j)
    p = math.exp(lc(N - b[0], j) - l0)
    if j > 1:
        p += math.exp(lc(N - b[1], j - 1) + math.log(b[0]) - l0)
    if j > 2:
        z = lc(N - b[2], j - 2)
        p += math.exp(z + math.log(b[0]) + math.log(b[0] - 1) - math.log(2) - l0) + math.exp(
            z + math.log(b[0]) + math.log(b[1] - b[0]) - l0)
    for r in range(3, j):
        u, v, w = b[r - 3], b[r - 2], b[r - 1]
        z = lc(N - b[r], j - r)
        p += (math.exp(lc(u, r) + z - l0) + math.exp(lc(u, r - 1) + math.log(w - u) + z - l0)
              + math.exp(lc(u, r - 2) + math.log(v - u) + math.log(w - v) + z - l0)
              + math.exp(lc(u, r - 2) + math.log(v - u) + math.log(v - u - 1) - math.log(2) + z - l0))
    return p


def table(N, alpha, eta):
    J = int(math.floor(N * alpha)) + 1
    out = [0] * (J * (J + 1) // 2)
    out[0] = N - int(N * eta)
    eta0 = eta
    for j in range(2, J + 1):
        b = [0] * j
        hi, lo = 1.1 * eta0, 0.25 * eta0
        phi = boundary(N, j, hi, b)
        plo = boundary(N, j, lo, b)
        while (hi - lo) / lo > 0.01:
            eta0 = lo + (eta - plo) * (hi - lo) / (phi - plo)
            p = boundary(N, j, eta0, b)
            if p > eta:
                hi, phi = eta0, p
            else:
                lo, plo = eta0, p
        start = j * (j - 1) // 2
        out[start:start + j] = b
    return out


for x in (0.005, 0.01, 0.02, 0.5, 1.0, 2.5, 7.0):
    print("nu", repr(x), repr(nu(x, 1e-6)))
for b, n in ((2.0, 50), (3.5, 200), (4.0, 1000), (5.5, 300)):
    print("tail", repr(b), n, repr(tail(b, n, 10.0 / n)))
print("boundary 400 0.025 0.05", " ".join(str(v) for v in table(400, 0.025, 0.05)))
