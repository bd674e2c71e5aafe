#!/usr/bin/env python3
"""Drops data containers from a CRAM 3.x file, as a lost stretch of a copy
would: the rest stays a sound file, end-of-file container included.

drop_container.py IN OUT K...: writes IN without its K-th data container
(1 = the first after the header container, -1 = the last) for each K given;
prints the number of records dropped.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cram_walk import container_header  # noqa: E402


def containers(d):
    """(start, end, records) of each container after the file definition."""
    out, p = [], 26
    while p < len(d):
        length, records, _, q = container_header(d, p)
        end = q + 4 + length
        out.append((p, end, records))
        p = end
    return out


def main():
    src, dst = sys.argv[1:3]
    d = open(src, "rb").read()
    cs = containers(d)
    drop = {int(k) if int(k) > 0 else len(cs) - 1 + int(k) for k in sys.argv[3:]}
    keep, dropped = [d[:26]], 0
    for i, (s, e, n) in enumerate(cs):
        if i in drop and 0 < i < len(cs) - 1:
            dropped += n
        else:
            keep.append(d[s:e])
    open(dst, "wb").write(b"".join(keep))
    print(dropped)


main()
