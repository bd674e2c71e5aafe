#!/usr/bin/env python3
"""An independent transcription of Palvorn's site statistics, for the peer
test of algo_onco_PalvornTest: the tumor/normal summary of a site (best
normal genotype, tumor counts and fractions, the three likelihood sums) and
the contamination downsampling selection.

Reads cases from standard input, one per line:
  tn MULTI R M  then R rows of: tumor counts usable mq0 and M log10 values
  ds MODE FRAC R M  then R rows of M values (every read usable, one side)
and prints one line per case:
  tn: besti bestj count, then af, tumorGLs, normalGLs, normalGLFs (%.12e)
  ds: the kept flags (0/1) of the rows
"""
import math
import sys

LOG10_2 = 0.3010299956639812


def log10add(a, b):
    """log10(10^a + 10^b) with the difference rounded to steps of 1e-4, as
    the table of the log arithmetic does; beyond 8 the smaller term is lost."""
    hi, lo = max(a, b), min(a, b)
    if lo == -math.inf:
        return hi
    d = hi - lo
    if d >= 8.0:
        return hi
    idx = int(d * 10000.0 + 0.5)
    return hi + math.log10(1.0 + math.pow(10.0, -idx / 10000.0))


def lg(x):
    return math.log10(x) if x > 0 else -math.inf


def best_two(row):
    c, s, best = 0, -1, row[0]
    for a in range(1, len(row)):
        if row[a] > best + 1e-6:
            s, c, best = c, a, row[a]
        elif s < 0 or row[a] > row[s] + 1e-6:
            s = a
    return c, s


def tninfo(multi, rows):
    m = len(rows[0][4])
    n = m - 1
    G = [[0.0] * m for _ in range(m)]
    for tumor, counts, usable, mq0, L in rows:
        if usable and not tumor:
            for a in range(m):
                for b in range(a, m):
                    G[a][b] += log10add(L[a] - LOG10_2, L[b] - LOG10_2)
    bi = bj = 0
    best = G[0][0]
    for a in range(m):
        for b in range(a, m):
            if G[a][b] > best:
                best, bi, bj = G[a][b], a, b
    B = []
    for tumor, counts, usable, mq0, L in rows:
        v = L[0]
        if (bi, bj) != (0, 0) and tumor and counts:
            v = L[bi] if bi == bj else log10add(L[bi] - LOG10_2, L[bj] - LOG10_2)
        B.append(v)
    af, ref, alt, count = [0.0] * n, [0] * n, [0] * n, 0
    for i, (tumor, counts, usable, mq0, L) in enumerate(rows):
        if not (tumor and counts):
            continue
        if not multi:
            for k in range(n):
                if abs(B[i] - L[k + 1]) >= 0.1:
                    if B[i] > L[k + 1]:
                        ref[k] += 1
                    else:
                        alt[k] += 1
            continue
        c, d = best_two(L)
        if d >= 0 and L[c] - L[d] > 0.2:
            count += 1
            if c > 0 and L[c] > B[i]:
                alt[c - 1] += 1
    for k in range(n):
        if count:
            af[k] = alt[k] / count
        elif alt[k] + ref[k] > 0:
            af[k] = alt[k] / (alt[k] + ref[k])
    T, N, NF = [0.0] * m, [0.0] * m, [0.0] * m
    for i, (tumor, counts, usable, mq0, L) in enumerate(rows):
        if not usable:
            continue
        if tumor:
            T[0] += B[i]
            for k in range(n):
                f = max(af[k], 0.0)
                T[k + 1] += log10add(lg(f) + L[k + 1], B[i] + lg(1 - f))
            continue
        NF[0] += B[i]
        if not mq0:
            N[0] += B[i]
        for k in range(n):
            if not mq0:
                N[k + 1] += log10add(L[k + 1], B[i]) - LOG10_2
            f = max(af[k], 0.2)
            NF[k + 1] += log10add(lg(f) + L[k + 1], B[i] + lg(1 - f))
    vals = af + T + N + NF
    return "%d %d %d " % (bi, bj, count) + " ".join("%.12e" % x for x in vals)


def wrap32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x >= (1 << 31) else x


def cmod(a, b):
    # C remainder: the sign of the dividend.
    r = abs(a) % abs(b)
    return -r if a < 0 else r


def downsample(mode, frac, rows):
    m = len(rows[0])
    assigned, counts, total = [], [0] * m, 0
    for L in rows:
        c, s = best_two(L)
        if s >= 0 and L[c] - L[s] > 0.2:
            assigned.append(c)
            counts[c] += 1
            total += 1
        else:
            assigned.append(-1)
    remove = int(total * frac)
    target = list(counts)

    def score(v, t):
        srt = sorted(v, reverse=True)
        second = srt[1] if len(srt) > 1 else 0
        return t - max(srt[0], 2 * second)

    if remove >= 1:
        best = score(counts, total)
        for a in range(m):
            for b in range(m):
                cand = list(counts)
                if a == b:
                    cand[a] = max(cand[a] - remove, 0)
                else:
                    cand[a] = max(cand[a] - remove // 2, 0)
                    cand[b] = max(cand[b] - remove // 2, 0)
                t = total - (sum(counts) - sum(cand))
                sc = score(cand, t)
                if sc < best:
                    best, target = sc, cand
    todo = [counts[a] - target[a] for a in range(m)]
    state = [wrap32(counts[a] * 32719 + todo[a]) for a in range(m)]
    left = list(counts)
    done = [0] * m
    kept = []
    for a in assigned:
        if a < 0:
            kept.append(1)
            continue
        if mode == 0:
            if done[a] < todo[a]:
                done[a] += 1
                kept.append(0)
            else:
                kept.append(1)
            continue
        c = left[a]
        left[a] -= 1
        if todo[a] <= 0:
            kept.append(1)
            continue
        s = cmod(wrap32(wrap32((state[a] + 1) * 32719) + 3), 32749)
        s = cmod(s, c)
        state[a] = s
        if s < todo[a]:
            todo[a] -= 1
            kept.append(0)
        else:
            kept.append(1)
    return " ".join(str(k) for k in kept)


def main():
    lines = sys.stdin.read().split("\n")
    i = 0
    while i < len(lines):
        head = lines[i].split()
        i += 1
        if not head:
            continue
        if head[0] == "tn":
            multi, R = int(head[1]), int(head[2])
            rows = []
            for _ in range(R):
                f = lines[i].split()
                i += 1
                rows.append((int(f[0]), int(f[1]), int(f[2]), int(f[3]), [float(x) for x in f[4:]]))
            print(tninfo(multi, rows))
        else:
            mode, frac, R = int(head[1]), float(head[2]), int(head[3])
            rows = []
            for _ in range(R):
                rows.append([float(x) for x in lines[i].split()])
                i += 1
            print(downsample(mode, frac, rows))


main()
