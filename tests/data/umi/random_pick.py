#!/usr/bin/python3
"""Independent check of the pick table: a pure-Python MT19937 with the
standard seeding, the uniform draw by rejection and the pairwise
permutation. Reads the program's lines "E n v1 ... vk" (table entries) and
"P n v1 ... v8" (the pick of a list 0..n-1) and prints "ok N"."""
import sys


class MT19937:
    def __init__(self, seed):
        self.mt = [0] * 624
        self.mt[0] = seed & 0xFFFFFFFF
        for i in range(1, 624):
            self.mt[i] = (1812433253 * (self.mt[i - 1] ^ (self.mt[i - 1] >> 30)) + i) & 0xFFFFFFFF
        self.i = 624

    def next(self):
        if self.i >= 624:
            for k in range(624):
                y = (self.mt[k] & 0x80000000) | (self.mt[(k + 1) % 624] & 0x7FFFFFFF)
                self.mt[k] = self.mt[(k + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.i = 0
        y = self.mt[self.i]
        self.i += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y


def U(g, m):
    s = (2 ** 32 - 1) // (m + 1)
    while True:
        x = g.next()
        if x < (m + 1) * s:
            return x // s


def permute(n):
    a = list(range(n))
    g = MT19937(41777)
    if n < 65536:
        i = 1
        if n % 2 == 0:
            j = U(g, 1)
            a[1], a[j] = a[j], a[1]
            i = 2
        while i < n:
            x = U(g, (i + 1) * (i + 2) - 1)
            j = x // (i + 2)
            a[i], a[j] = a[j], a[i]
            j = x % (i + 2)
            a[i + 1], a[j] = a[j], a[i + 1]
            i += 2
    else:
        for i in range(1, n):
            j = U(g, i)
            a[i], a[j] = a[j], a[i]
    return a


# The standard generator's documented 10000th output for seed 5489.
g = MT19937(5489)
for _ in range(9999):
    g.next()
assert g.next() == 4123659995, "MT19937 transcription"

count, bad = 0, []
for line in open(sys.argv[1]):
    f = line.split()
    n, got = int(f[1]), [int(x) for x in f[2:]]
    want = permute(n)[: min(n, 8)]
    count += 1
    if got != want:
        bad.append("%s: want %s" % (line.strip(), want))
if bad:
    print("\n".join(bad[:10]))
    sys.exit(1)
print("ok %d" % count)
