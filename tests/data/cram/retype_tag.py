#!/usr/bin/env python3
"""Changes the key of one stored tag in a CRAM 3.0 file in place of its bytes.

retype_tag.py IN OUT OLD NEW: every raw (uncompressed) block whose data holds
the bytes OLD (for example a tag's name and type, as the tag dictionary and
the tag codec map of the compression header hold them, or a value's bytes;
"hex:..." gives bytes in hexadecimal) gets NEW instead, and its CRC32 is
computed again, so the damage passes the checksums the way a writer's fault
would.
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cram_walk import block_header, container_header  # noqa: E402


def main():
    src, dst, old, new = sys.argv[1:5]
    d = bytearray(open(src, "rb").read())
    def raw(a):
        return bytes.fromhex(a[4:]) if a.startswith("hex:") else a.encode()

    want, repl = raw(old), raw(new)
    changed = 0
    p = 26
    while p < len(d):
        length, _, nblocks, q = container_header(d, p)
        q += 4  # container header CRC32
        body, end = q, q + length
        b = body
        for _ in range(nblocks):
            start = b
            method, stored, data = block_header(d, b)
            b = data + stored
            if method == 0 and want in d[data:b]:
                d[data:b] = d[data:b].replace(want, repl)
                d[b:b + 4] = struct.pack("<I", zlib.crc32(bytes(d[start:b])) & 0xFFFFFFFF)
                changed += 1
            b += 4
        p = end
    open(dst, "wb").write(bytes(d))
    print(changed)


main()
