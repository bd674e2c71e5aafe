#!/usr/bin/env python3
"""Derives the Chebyshev coefficients of base/SpecialFunctions.cpp and the
reference values of tests/base/SpecialFunctionsTest.cpp with mpmath at high
precision. Run by hand:  python3 special_functions_reference.py coefficients|reference
"""
import sys

import mpmath as mp

mp.mp.dps = 80
CUT = mp.mpf(2) ** -54


def cheb(f, n):
    """Coefficients c_k of f on [-1, 1] with f = c_0/2 + sum c_k T_k."""
    xs = [mp.cos(mp.pi * (j + mp.mpf(1) / 2) / n) for j in range(n)]
    fs = [f(x) for x in xs]
    return [2 * mp.fsum(fs[j] * mp.cos(mp.pi * k * (j + mp.mpf(1) / 2) / n) for j in range(n)) / n
            for k in range(n)]


def erfcinv(q):
    q = mp.mpf(q)
    if q == 1:
        return mp.mpf(0)
    if q > 1:
        return -erfcinv(2 - q)
    if q > mp.mpf('0.2'):
        return mp.erfinv(1 - q)
    guess = mp.sqrt(-mp.log(q * mp.sqrt(mp.pi)))
    return mp.findroot(lambda x: mp.log(mp.erfc(x)) - mp.log(q), guess)


def small_root(t):
    """The q <= 1 with q (2 - q) = exp(-t^2)."""
    e = mp.exp(-t * t)
    return e / (1 + mp.sqrt(1 - e))


# Range of the last erfcInv series: from q = 5e-16 down to the smallest
# subnormal double, mapped onto [-1, 1] by s = A - B / sqrt(t).
T_MIN = mp.sqrt(-mp.log(mp.mpf('5e-16') * (2 - mp.mpf('5e-16'))))
T_MAX = mp.sqrt(-mp.log(2 * mp.mpf(2) ** -1074))
B4 = 2 / (1 / mp.sqrt(T_MIN) - 1 / mp.sqrt(T_MAX))
A4 = B4 / mp.sqrt(T_MIN) - 1


def s1(s):
    b = mp.sqrt((s + 1) / mp.mpf('3.125'))
    return 2 / mp.sqrt(mp.pi) if b == 0 else mp.erfinv(b) / b


def s2(s):
    t = (mp.mpf('2.565490123147816') - s) / mp.mpf('1.5488130423732616')
    return erfcinv(small_root(t)) / t


def s3(s):
    t = (mp.mpf('2.2879157162633574') - s) / mp.mpf('0.5594576313298323')
    return erfcinv(small_root(t)) / t


def s4(s):
    t = (B4 / (A4 - s)) ** 2
    return erfcinv(small_root(t)) / t


def psi_series(t):
    return mp.digamma(1 + (t + 1) / 2)


def psi_asymptotic(t):
    x = 10 / mp.sqrt((t + 1) / 2)
    return mp.digamma(x) - mp.log(x) + 1 / (2 * x)


def emit(name, cs):
    print(f"const double {name}[{len(cs)}] = {{")
    for c in cs:
        print(f"    {mp.nstr(c, 21, min_fixed=1, max_fixed=0)},")
    print("};")


def coefficients():
    emit("kPsiSeries", cheb(psi_series, 120)[:42])
    emit("kPsiAsymptotic", cheb(psi_asymptotic, 120)[:16])
    for name, f in (("kErfcInvS1", s1), ("kErfcInvS2", s2), ("kErfcInvS3", s3), ("kErfcInvS4", s4)):
        cs = cheb(f, 64)
        first_small = next(i for i, c in enumerate(cs) if abs(c) < CUT)
        emit(name, cs[:first_small + 1])
    print(f"// last range: A = {mp.nstr(A4, 20)}, B = {mp.nstr(B4, 20)}")


def reference():
    print("digamma")
    for x in ('1', '0.5', '2', '3.7', '10', '10.5', '25', '1e-3', '1e6', '1e9', '-0.25', '-2.5', '-3.3', '-11.6', '-25.25'):
        print(x, mp.nstr(mp.digamma(mp.mpf(float(x))), 20))
    print("erfcInv")
    for y in ('0.5', '1.5', '0.1', '1.9', '0.0025', '1e-5', '1e-10', '5e-16', '1e-20', '1e-100', '1e-300', '1e-320', '0.999', '1.2'):
        # the double nearest the decimal text, which is what the test passes
        print(y, mp.nstr(erfcinv(mp.mpf(float(y))), 20))
    print("normal quantile of mid-p values")
    for p in ('0.05', '0.5', '1.5', '0.001'):
        print(p, mp.nstr(-mp.sqrt(2) * erfcinv(mp.mpf(p)), 20))


if __name__ == "__main__":
    {"coefficients": coefficients, "reference": reference}[sys.argv[1] if len(sys.argv) > 1 else "reference"]()
