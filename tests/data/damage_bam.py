#!/usr/bin/env python3
"""Writes damaged copies of an uncompressed BAM stream, one field or one
record changed, each with the same length as the original so that its
stored-block BGZF copy has the same block offsets (and the original's .bai
still fits).

Usage: damage_bam.py IN.rawbam OUTDIR
Writes OUTDIR/<case>.rawbam for each case and prints "<case> <read name>"
lines naming the damaged record."""
import os
import struct
import sys


def records(raw):
    """(offset, length) of each record after the header."""
    magic, l_text = struct.unpack_from("<4si", raw, 0)
    assert magic == b"BAM\1"
    off = 8 + l_text
    (n_ref,) = struct.unpack_from("<i", raw, off)
    off += 4
    for _ in range(n_ref):
        (l_name,) = struct.unpack_from("<i", raw, off)
        off += 4 + l_name + 4
    out = []
    while off < len(raw):
        (size,) = struct.unpack_from("<i", raw, off)
        out.append((off, size + 4))
        off += size + 4
    return n_ref, out


def name_of(raw, off):
    l_name = raw[off + 12]
    return raw[off + 36:off + 36 + l_name - 1].decode()


def first_tag(raw, off):
    """Offset of the first aux entry of the record at off, or None."""
    (size,) = struct.unpack_from("<i", raw, off)
    l_name = raw[off + 12]
    (flag_nc,) = struct.unpack_from("<I", raw, off + 16)
    n_cigar = flag_nc & 0xFFFF
    (l_seq,) = struct.unpack_from("<i", raw, off + 20)
    aux = off + 36 + l_name + 4 * n_cigar + (l_seq + 1) // 2 + l_seq
    return aux if aux + 3 <= off + 4 + size else None


def main():
    src, outdir = sys.argv[1], sys.argv[2]
    raw = bytearray(open(src, "rb").read())
    n_ref, recs = records(raw)
    # A placed record well inside the file, with tags.
    mid = [r for r in recs[len(recs) // 3:] if struct.unpack_from("<i", raw, r[0] + 4)[0] >= 0]
    pick = next(r for r in mid if first_tag(raw, r[0]) is not None)
    off = pick[0]
    cases = {}

    def case(name, data, read):
        cases[name] = read
        open(os.path.join(outdir, name + ".rawbam"), "wb").write(data)

    d = bytearray(raw)
    struct.pack_into("<i", d, off + 4, n_ref + 5)
    case("contig_number", d, name_of(raw, off))

    d = bytearray(raw)
    struct.pack_into("<i", d, off + 8, 0x7FFFFFF0)
    case("position", d, name_of(raw, off))

    d = bytearray(raw)
    (l_seq,) = struct.unpack_from("<i", raw, off + 20)
    struct.pack_into("<i", d, off + 20, l_seq - 2)
    case("sequence_length", d, name_of(raw, off))

    d = bytearray(raw)
    d[first_tag(raw, off) + 2] = ord("q")
    case("tag_type", d, name_of(raw, off))

    # A record moved before a record of a smaller position: the lengths
    # stay, the order breaks.
    i = recs.index(pick)
    a, b = recs[i - 40], recs[i]
    d = bytearray(raw[:a[0]]) + raw[b[0]:b[0] + b[1]] + raw[a[0]:b[0]] + raw[b[0] + b[1]:]
    case("moved_record", d, name_of(raw, b[0]))

    for name, read in cases.items():
        print(name, read)


if __name__ == "__main__":
    main()
