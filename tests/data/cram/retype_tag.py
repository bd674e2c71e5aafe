#!/usr/bin/env python3
"""Changes the key of one stored tag in a CRAM 3.0 file in place of its bytes.

retype_tag.py IN OUT OLD NEW: every raw (uncompressed) block whose data holds
the bytes OLD (for example a tag's name and type, as the tag dictionary and
the tag codec map of the compression header hold them, or a value's bytes;
"hex:..." gives bytes in hexadecimal) gets NEW instead, and its CRC32 is
computed again, so the damage passes the checksums the way a writer's fault
would.
"""
import struct
import sys
import zlib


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


def ltf8(d, p):
    c, n, m = d[p], 0, 0x80
    while n < 8 and c & m:
        n += 1
        m >>= 1
    return p + 1 + n


def main():
    src, dst, old, new = sys.argv[1:5]
    d = bytearray(open(src, "rb").read())
    def raw(a):
        return bytes.fromhex(a[4:]) if a.startswith("hex:") else a.encode()

    want, repl = raw(old), raw(new)
    changed = 0
    p = 26
    while p < len(d):
        length = struct.unpack("<i", d[p:p + 4])[0]
        q = p + 4
        for _ in range(4):
            _, q = itf8(d, q)
        q = ltf8(d, q)
        q = ltf8(d, q)
        nblocks, q = itf8(d, q)
        nland, q = itf8(d, q)
        for _ in range(nland):
            _, q = itf8(d, q)
        q += 4  # container header CRC32
        body, end = q, q + length
        b = body
        for _ in range(nblocks):
            start = b
            method = d[b]
            b += 2
            _, b = itf8(d, b)
            csize, b = itf8(d, b)
            _, b = itf8(d, b)
            data = b
            b += csize
            if method == 0 and want in d[data:b]:
                d[data:b] = d[data:b].replace(want, repl)
                d[b:b + 4] = struct.pack("<I", zlib.crc32(bytes(d[start:b])) & 0xFFFFFFFF)
                changed += 1
            b += 4
        p = end
    open(dst, "wb").write(bytes(d))
    print(changed)


main()
