"""Reading the numbers of CRAM container headers and blocks: ITF8, LTF8 and
the fields of a CRAM 3.x container header."""
import struct


def itf8(d, p):
    """The ITF8 value at d[p] and the offset after it."""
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
    """The offset after the LTF8 value at d[p]."""
    c, n, m = d[p], 0, 0x80
    while n < 8 and c & m:
        n += 1
        m >>= 1
    return p + 1 + n


def container_header(d, p):
    """Of the CRAM 3.x container at d[p]: (body length, records, blocks,
    offset of the header's CRC32)."""
    length = struct.unpack_from("<i", d, p)[0]
    q = p + 4
    for _ in range(3):
        _, q = itf8(d, q)
    records, q = itf8(d, q)
    q = ltf8(d, q)
    q = ltf8(d, q)
    blocks, q = itf8(d, q)
    nland, q = itf8(d, q)
    for _ in range(nland):
        _, q = itf8(d, q)
    return length, records, blocks, q


def block_header(d, b):
    """Of the block at d[b]: (method, bytes stored, offset of its data)."""
    method = d[b]
    b += 2
    _, b = itf8(d, b)
    stored, b = itf8(d, b)
    raw, b = itf8(d, b)
    return method, raw if method == 0 else stored, b
