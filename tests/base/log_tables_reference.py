#!/usr/bin/env python3
"""Reference entries of the match-to-match triangle and the Phred table of
base/LogMath, computed independently with the same formulas. Prints one line
per entry: "m <index> <value>" or "q <phred> <value>", values in repr form.
Run by tests/base/LogMathTest.cpp.
"""
import math

LOG10_E = 0.43429448190325176
MAX_PHRED = 254
REACH = 80


def match_to_match(hi, lo):
    s = -lo / 10
    if hi - lo <= REACH:
        s += math.log10(1 + math.pow(10, -(hi - lo) / 10))
    x = math.pow(10, s)
    v = math.log1p(-x) if x < 1 else -math.inf
    return math.pow(10, LOG10_E * v)


def main():
    size = (MAX_PHRED + 1) * (MAX_PHRED + 2) // 2
    # Every 97th entry, and the last two rows whole.
    wanted = set(range(0, size, 97)) | set(range(253 * 254 // 2, size))
    index = 0
    for hi in range(MAX_PHRED + 1):
        for lo in range(hi + 1):
            if index in wanted:
                print("m", index, repr(match_to_match(hi, lo)))
            index += 1
    for q in range(128):
        print("q", q, repr(math.pow(10, -q / 10)))


if __name__ == "__main__":
    main()
