#!/usr/bin/env python3
"""The first tempered words of the copy-number generator seeded with 25 and
with 7, by CPython's own Mersenne twister (random.Random.setstate) started on
the state that the seeding fills: 51 values of s = 69069 s + 1 discarded, the
next 624 stored. Prints "SEED word word ..." lines, then "fresh25 W": the
tempered word 10 of the untwisted state of seed 25."""
import random

M32 = 0xFFFFFFFF


def fill(seed):
    s = seed & M32
    for _ in range(51):
        s = (69069 * s + 1) & M32
    state = []
    for _ in range(624):
        s = (69069 * s + 1) & M32
        state.append(s)
    return state


def temper(y):
    y ^= y >> 11
    y ^= (y << 7) & 0x9D2C5680
    y ^= (y << 15) & 0xEFC60000
    y ^= y >> 18
    return y & M32


for seed in (25, 7):
    r = random.Random()
    r.setstate((3, tuple(fill(seed) + [624]), None))
    print(seed, " ".join(str(r.getrandbits(32)) for _ in range(2000)))
print("fresh25", temper(fill(25)[10]))
