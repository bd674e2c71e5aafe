#!/usr/bin/env python3
"""Independent numpy computation of the consensus of UMI families whose reads
share one alignment, compared with a test program's output.

Usage: same_cigar.py DUMP. DUMP holds families, each:
  F post pre_err pre_ins pre_del cap min_bq io ie do de ncut n
  R bases quals            (n lines; quals comma-separated)
  O bases quals BI BD      (the consensus the program wrote; '-' for no BI/BD)
A family of one read takes the single-read road (qualities through the
table, BI and BD from the indel prior). Bases, qualities, BI and BD must be
equal, off by one only where the unrounded value lies within 1e-9 of a
half; a base may differ only where two bases' likelihoods tie within 1e-9.
Prints the number of families and "ok", or the first differences (exit 1)."""
import math
import sys

import numpy as np

CODE = {"A": 0, "C": 1, "G": 2, "T": 3}


def single_table(r):
    M = np.full((4, 4), r / 3.0)
    np.fill_diagonal(M, 1 - r)
    tab = np.zeros((256, 4, 4))
    for q in range(256):
        e = 10.0 ** (-q / 10.0)
        S = np.full((4, 4), e / 3.0)
        np.fill_diagonal(S, 1 - e)
        tab[q] = (M @ S).T  # [observed j, true k]
    return tab


def shift(d, io, ie, do, de):
    if d == 0:
        return 1 - io / (1 - ie) - do / (1 - de)
    if d > 0:
        return io * ie ** (d - 1)
    return do * de ** (-d - 1)


def rounded_ok(got, raw, cap):
    """got may be round(min(cap, raw)), or one off where raw is near a half."""
    want = min(cap, int(np.rint(raw))) if math.isfinite(raw) else cap
    if got == want:
        return True
    frac = raw - math.floor(raw)
    return abs(got - want) == 1 and abs(frac - 0.5) < 1e-9


def main():
    tables = {}
    lines = [l.rstrip("\n") for l in open(sys.argv[1], encoding="latin-1")]
    i = 0
    families = 0
    bad = []
    while i < len(lines):
        f = lines[i].split()
        i += 1
        post, pre_err, pre_ins, pre_del, cap, min_bq = map(int, f[1:7])
        io, ie, do, de = map(float, f[7:11])
        ncut, n = int(f[11]), int(f[12])
        reads = []
        for _ in range(n):
            _, b, q = lines[i].split()
            reads.append((b, [int(x) for x in q.split(",")]))
            i += 1
        _, ob, oq, obi, obd = lines[i].split()
        oq = [int(x) for x in oq.split(",")]
        i += 1
        families += 1
        r = 10.0 ** (-post / 10.0)
        if r not in tables:
            tables[r] = single_table(r)
        tab = tables[r]
        capv = 93 if cap else 255
        maxq = min(capv, pre_err)
        max_ins = min(capv, 93, pre_ins)  # BI and BD stay printable
        max_del = min(capv, 93, pre_del)
        pre_prob = 10.0 ** (-pre_err / 10.0)
        keep = 1 - 3 * pre_prob * 0.25
        L = len(reads[0][0])
        where = "family %d" % families

        def fail(msg):
            if len(bad) < 10:
                bad.append("%s: %s" % (where, msg))

        if n == 1:
            b, q = reads[0]
            for k in range(L):
                if b[k] not in CODE:
                    want = q[k]
                    if oq[k] != want:
                        fail("pos %d N quality %d want %d" % (k, oq[k], want))
                    continue
                P = tab[q[k]][0][0]
                raw = -10 * math.log10(1 - P)
                if not rounded_ok(oq[k], raw, maxq):
                    fail("pos %d quality %d want %.12g" % (k, oq[k], raw))
            if ob != b:
                fail("bases %s want %s" % (ob, b))
        else:
            rows = np.ones((L, 4))
            counted = np.zeros(L, dtype=bool)
            for b, q in reads:
                for k in range(L):
                    c = CODE.get(b[k])
                    if c is None or q[k] < min_bq:
                        continue
                    rows[k] *= tab[q[k]][c]
                    counted[k] = True
            for k in range(L):
                if not counted[k]:
                    if ob[k] != "N" or oq[k] != 0:
                        fail("pos %d no evidence but %s%d" % (k, ob[k], oq[k]))
                    continue
                row = rows[k]
                best = int(np.argmax(row))
                p = row[best] / row.sum()
                err = keep * (1 - p) + pre_prob
                raw = -10 * math.log10(err) if err > 0 else float("inf")
                want_q = min(maxq, int(np.rint(raw))) if math.isfinite(raw) else maxq
                got_base = ob[k]
                if got_base == "N":
                    if not (want_q == 0 or (want_q == 1 and abs(raw - 0.5) < 1e-9)) or oq[k] != 0:
                        fail("pos %d N with quality %d, want %s%d" % (k, oq[k], "ACGT"[best], want_q))
                    continue
                gc = CODE[got_base]
                if gc != best and abs(row[gc] - row[best]) > 1e-9 * row[best]:
                    fail("pos %d base %s want %s" % (k, got_base, "ACGT"[best]))
                if not rounded_ok(oq[k], raw, maxq):
                    fail("pos %d quality %d want %.12g" % (k, oq[k], raw))
        # BI and BD: the indel prior (to the n-th power for a family).
        if obi == "-":
            continue
        dim = 2 * ncut + 2
        prior = np.array([shift(s - ncut, io, ie, do, de) for s in range(dim)])
        if n == 1:
            p_ins, p_del = prior[ncut + 1], prior[ncut - 1]
        else:
            pw = prior ** n
            T = pw.sum()
            s = ncut + 1 + int(np.argmax(pw[ncut + 1:]))
            d = int(np.argmax(pw[:ncut]))
            p_ins, p_del = pw[s] / T, pw[d] / T
            if s != ncut + 1 or d != ncut - 1:
                fail("a longer indel is the likeliest")
        if pre_ins != 255:
            p_ins += 10.0 ** (-pre_ins / 10.0)
        if pre_del != 255:
            p_del += 10.0 ** (-pre_del / 10.0)
        for name, got, p, cap_ in (("BI", obi, p_ins, max_ins), ("BD", obd, p_del, max_del)):
            if len(got) != L:
                fail("%s of length %d" % (name, len(got)))
                continue
            raw = -10 * math.log10(p)
            for k in range(L):
                v = ord(got[k]) - 33
                want = max(1, min(cap_, int(np.rint(raw))))
                if v != want and not (abs(v - want) == 1 and abs(raw - math.floor(raw) - 0.5) < 1e-9):
                    fail("%s[%d] %d want %.12g" % (name, k, v, raw))
                    break
    print("compared %d families" % families)
    if bad or families == 0:
        print("\n".join(bad))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
