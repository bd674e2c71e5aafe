#!/usr/bin/env python3
"""Drops data containers from a CRAM 3.x file, as a lost stretch of a copy
would: the rest stays a sound file, end-of-file container included.

drop_container.py IN OUT K...: writes IN without its K-th data container
(1 = the first after the header container, -1 = the last) for each K given;
prints the number of records dropped.
"""
import struct
import sys


def itf8(d, p):
    c = d[p]
    if c < 0x80:
        return c, p + 1
    if c < 0xC0:
        return ((c & 0x3F) << 8) | d[p + 1], p + 2
    if c < 0xE0:
        return ((c & 0x1F) << 16) | (d[p + 1] << 8) | d[p + 2], p + 3
    if c < 0xF0:
        return ((c & 0x0F) << 24) | (d[p + 1] << 16) | (d[p + 2] << 8) | d[p + 3], p + 4
    return ((c & 0x0F) << 28) | (d[p + 1] << 20) | (d[p + 2] << 12) | (d[p + 3] << 4) | (d[p + 4] & 0x0F), p + 5


def ltf8_skip(d, p):
    c, n, m = d[p], 0, 0x80
    while n < 8 and c & m:
        n += 1
        m >>= 1
    return p + 1 + n


def containers(d):
    """(start, end, records) of each container after the file definition."""
    out, p = [], 26
    while p < len(d):
        length = struct.unpack_from("<i", d, p)[0]
        q = p + 4
        for _ in range(3):
            _, q = itf8(d, q)
        records, q = itf8(d, q)
        q = ltf8_skip(d, q)
        q = ltf8_skip(d, q)
        _, q = itf8(d, q)
        nland, q = itf8(d, q)
        for _ in range(nland):
            _, q = itf8(d, q)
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
