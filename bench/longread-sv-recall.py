#!/usr/bin/env python3
"""Recall of planted SVs (>= 50 bp) by size class: a truth insertion or deletion is found when a
call of its type lies within 500 bp and 30% of its size. Calls are LongReadSV's candidates (kind S,
filter 0) or the records of a peer's VCF (SVTYPE INS or DEL).

Usage: longread-sv-recall.py TRUTH.vcf.gz candidates|vcf FILE"""
import gzip
import sys

CLASSES = [(50, 300), (300, 1000), (1000, 10000), (10000, 10 ** 9)]


def truth(path):
    out = []
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            c = line.split("\t")
            pos, ref, alt = int(c[1]) - 1, c[3], c[4]
            if len(alt) > len(ref):
                out.append((c[0], pos, "INS", len(alt) - len(ref)))
            elif len(ref) > len(alt):
                out.append((c[0], pos, "DEL", len(ref) - len(alt)))
    return [t for t in out if t[3] >= 50]


def candidates(path):
    out = []
    for line in open(path):
        c = line.rstrip("\n").split("\t")
        if c[7] != "S" or c[15] != "0" or c[0] != c[3] or c[2] == c[5]:
            continue
        p0, p1, ln = int(c[1]), int(c[4]), int(c[6])
        span = p1 - p0
        if ln > span:
            out.append((c[0], p0, "INS", ln - span))
        elif span < 20000 or True:
            out.append((c[0], p0, "DEL", span - ln))
    return out


def vcf(path):
    out = []
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            c = line.split("\t")
            info = dict(kv.split("=", 1) for kv in c[7].split(";") if "=" in kv)
            t = info.get("SVTYPE")
            if t not in ("INS", "DEL") or "SVLEN" not in info:
                continue
            # One entry per ALT of a multi-allelic record, typed by its own length.
            for v in info["SVLEN"].split(","):
                n = int(v)
                out.append((c[0], int(c[1]) - 1, t if n == 0 else ("INS" if n > 0 else "DEL"), abs(n)))
    return out


def main():
    t = truth(sys.argv[1])
    calls = candidates(sys.argv[3]) if sys.argv[2] == "candidates" else vcf(sys.argv[3])
    found = {k: [0, 0] for k in CLASSES}
    for chrom, pos, kind, size in t:
        ok = any(c[0] == chrom and c[2] == kind and abs(c[1] - pos) <= 500 and abs(c[3] - size) <= 0.3 * size
                 for c in calls)
        for lo, hi in CLASSES:
            if lo <= size < hi:
                found[(lo, hi)][0] += ok
                found[(lo, hi)][1] += 1
    total = [sum(v[0] for v in found.values()), sum(v[1] for v in found.values())]
    parts = ["%d-%s:%d/%d" % (lo, hi if hi < 10 ** 9 else "", v[0], v[1]) for (lo, hi), v in found.items()]
    print("recall %.3f (%d/%d) %s" % (total[0] / max(1, total[1]), total[0], total[1], " ".join(parts)))


main()
