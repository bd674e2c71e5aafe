#!/usr/bin/python3
"""The 48-bit linear congruential generator (a = 0x5DEECE66D, c = 0xB) from
the state words 0x330E, 0x9473, 0x0001, as doubles in [0, 1). Usage:
lcg48.py COUNT MAXSITES: prints the 0-based draw indices whose value is
below MAXSITES / COUNT."""
import sys

count = int(sys.argv[1])
p = int(sys.argv[2]) / count
x = 0x0001 << 32 | 0x9473 << 16 | 0x330E
out = []
for i in range(count):
    x = (0x5DEECE66D * x + 0xB) & ((1 << 48) - 1)
    if x / float(1 << 48) < p:
        out.append(str(i))
print(" ".join(out))
