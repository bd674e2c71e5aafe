#!/usr/bin/python3
# For each line "name start end" of a windows file, prints the window clip of
# the named read of a SAM file as the aligned pairs of pysam describe it:
# "name start end soff eoff sloc eloc", or "name start end none".
# An insertion right at either edge of the window belongs to the clip; a
# clip edge inside a deletion moves to the aligned base next to it.
import sys
import pysam

reads = {r.query_name: r for r in pysam.AlignmentFile(sys.argv[1], "r")}
for line in open(sys.argv[2]):
    name, ws, we = line.split()
    ws, we = int(ws), int(we)
    r = reads[name]
    pos, end = r.reference_start, r.reference_end
    matched = [(q, p) for q, p in r.get_aligned_pairs() if q is not None and p is not None]
    s0, f0 = max(ws, pos), min(we, end)
    out = None
    if s0 < f0:
        after = [(q, p) for q, p in matched if p >= s0]
        soff = 0 if s0 == pos else max(q for q, p in matched if p < s0) + 1
        s = after[0][1]
        if s < f0:
            rest = [q for q, p in matched if p >= f0]
            eoff = rest[0] if rest else r.query_length
            f = max(p for q, p in matched if p < f0) + 1
            out = (soff, eoff, s, f)
    print(name, ws, we, *(out if out else ("none",)))
