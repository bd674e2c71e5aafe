#!/usr/bin/env python3
"""Independent count of the UMI training observations at the training sites.

Usage: training_counts.py BAM DUMP [EVERY]

DUMP is the standard error of LocusCollector --consensus --debug 2, which
lists the allele counts per position; its sites are the positions whose base
part lists families. For every EVERY-th site (all by default) the units and
the families by size are counted here from the BAM with pysam, and compared.

A unit is a read of a family with an A, C, G or T of quality at least 25
aligned at the site, where the family's own alignment (a vote of its reads)
aligns too. Families: paired reads whose first end (the smaller unclipped 5'
position) is forward and second end reverse, both within 600 bases of the
first end's 5' position, grouped by both 5' positions, the first end's
first-of-pair bit and the exact RX tag (tags ending in "-0" or "-1" are
duplex: both strands of a molecule form one family); unpaired reads within
600 bases of their 5' position, grouped by that position, their strand and
the tag. The first and second ends of a family, and the two strands of a
duplex family, count apart; an end of a family with one read counts
nothing, a strand with one read its one unit; at most eight units count per
family and site.

Prints "ok N" (N sites compared) or the differing sites.
"""
import bisect
import collections
import re
import sys

import numpy as np
import pysam

MASK = 0x4 | 0x100 | 0x200 | 0x800
REACH = 600
MIN_QUAL = 25
DUPLEX = re.compile(r"-[01]$")


def five_prime(r):
    c = r.cigartuples
    if r.is_reverse:
        return r.reference_end - 1 + (c[-1][1] if c[-1][0] == 4 else 0)
    return r.reference_start - (c[0][1] if c[0][0] == 4 else 0)


def family(r):
    """The UMI part of a family key: both strands of a duplex molecule
    share one family; other families keep the first-of-pair bit."""
    umi = r.get_tag("RX")
    if DUPLEX.search(umi):
        return (umi[:-2],)
    return (r.flag & 0x40, umi)


def aligned_columns(reads):
    """The reference positions the family's consensus aligns: a vote over
    the reads' aligned, deleted and soft-clipped columns (decided at a depth
    of half the reads), undecided and deleted columns trimmed from both
    ends, undecided ones inside taken as aligned."""
    shapes = {(r.reference_start, tuple(r.cigartuples)) for r in reads}
    if len(shapes) == 1:
        (start, cigar), = shapes
        if all(op in (0, 7, 8) for op, _ in cigar):
            return range(start, reads[0].reference_end)
    votes = collections.defaultdict(lambda: [0, 0, 0])
    for r in reads:
        p = r.reference_start
        c = r.cigartuples
        if c[0][0] == 4:
            for x in range(p - c[0][1], p):
                votes[x][2] += 1
        for op, n in c:
            if op in (0, 7, 8):
                for x in range(p, p + n):
                    votes[x][0] += 1
                p += n
            elif op in (2, 3):
                for x in range(p, p + n):
                    votes[x][1] += 1
                p += n
        if c[-1][0] == 4:
            for x in range(p, p + c[-1][1]):
                votes[x][2] += 1
    lo, hi = min(votes), max(votes) + 1
    ops = []
    for x in range(lo, hi):
        a, d, s = votes.get(x, (0, 0, 0))
        if a + d + s < 0.5 * len(reads):
            ops.append(None)
        elif s > a and s > d:
            ops.append("S")
        else:
            ops.append("D" if d > a else "M")
    i, j = 0, len(ops)
    while i < j and ops[i] is None:
        i += 1
    while i < j and ops[j - 1] is None:
        j -= 1
    while i < j and ops[i] == "D":
        i += 1
    while i < j and ops[j - 1] == "D":
        j -= 1
    return {lo + k for k in range(i, j) if ops[k] in ("M", None)}


def sites_of(dump):
    sites = {}
    for line in open(dump, errors="replace"):
        m = re.match(r"(\S+):(\d+)\t depth (\d+) seq_error \S+(.*?)(?: depth |-$|$)", line)
        if not m:
            continue
        fams = [0] * 9
        for n, f in re.findall(r" N(\d) (\d+)", m.group(4)):
            fams[int(n)] = int(f)
        if sum(fams):
            sites[(m.group(1), int(m.group(2)) - 1)] = (int(m.group(3)), fams)
    return sites


def main():
    bam, dump = sys.argv[1], sys.argv[2]
    every = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    sites = sites_of(dump)
    chosen = sorted(sites)[::every]
    want = collections.defaultdict(set)
    for contig, pos in chosen:
        want[contig].add(pos)
    # Mates by name, then the groups of first and of second ends.
    groups = collections.defaultdict(list)
    with pysam.AlignmentFile(bam) as f:
        for contig in want:
            mates = {}
            for r in f.fetch(contig):
                if r.flag & MASK:
                    continue
                if not r.is_paired:
                    p = five_prime(r)
                    if r.reference_start >= p - REACH and r.reference_end <= p + REACH:
                        groups[(contig, p, r.is_reverse) + family(r)].append(r)
                    continue
                o = mates.pop(r.query_name, None)
                if o is None:
                    mates[r.query_name] = r
                    continue
                a, b = o, r
                first, second = (b, a) if five_prime(b) < five_prime(a) else (a, b)
                if first.is_reverse or not second.is_reverse:
                    continue
                p1, p2 = five_prime(first), five_prime(second)
                lo = min(first.reference_start, second.reference_start)
                hi = max(first.reference_end, second.reference_end)
                if lo < p1 - REACH or hi > p1 + REACH:
                    continue
                key = (contig, p1, p2) + family(first)
                groups[key + (1,)].append(first)
                groups[key + (2,)].append(second)
    # Per contig the chosen sites in order; units and families per site.
    positions = {c: np.array(sorted(p), dtype=np.int64) for c, p in want.items()}
    nobs = {c: np.zeros(len(p), dtype=np.int64) for c, p in positions.items()}
    fams = {c: np.zeros((len(p), 9), dtype=np.int64) for c, p in positions.items()}
    good = np.zeros(256, dtype=bool)
    good[np.frombuffer(b"ACGT", dtype=np.uint8)] = True
    for key, reads in groups.items():
        if len(reads) < 2:
            continue
        at = positions[key[0]]
        cols = aligned_columns(reads)
        if isinstance(cols, range):
            in_cols = (at >= cols.start) & (at < cols.stop)
        else:
            in_cols = np.isin(at, np.fromiter(cols, dtype=np.int64))
        # The strands of a duplex family count apart, on its one alignment.
        strands = collections.defaultdict(list)
        for r in reads:
            umi = r.get_tag("RX")
            strands[umi[-1] if DUPLEX.search(umi) else ""].append(r)
        for rs in strands.values():
            units = np.zeros(len(at), dtype=np.int64)
            if isinstance(cols, range):
                # One shape for every read: the reads' columns side by side.
                lo = bisect.bisect_left(at, cols.start)
                hi = bisect.bisect_left(at, cols.stop)
                q = np.array([r.query_qualities for r in rs], dtype=np.uint8)
                seq = np.frombuffer("".join(r.query_sequence for r in rs).encode(), dtype=np.uint8)
                seq = seq.reshape(len(rs), -1)
                ok = (q >= MIN_QUAL) & good[seq]
                units[lo:hi] = ok[:, at[lo:hi] - cols.start].sum(axis=0)
                rs = []
            for r in rs:
                lo = bisect.bisect_left(at, r.reference_start)
                hi = bisect.bisect_left(at, r.reference_end)
                if lo == hi:
                    continue
                q = np.frombuffer(bytes(r.query_qualities), dtype=np.uint8)
                seq = np.frombuffer(r.query_sequence.encode(), dtype=np.uint8)
                c = r.cigartuples
                if len(c) == 1 and c[0][0] == 0:
                    idx = np.arange(lo, hi)
                    qi = at[lo:hi] - r.reference_start
                else:
                    pairs = dict((rp, qi) for qi, rp in r.get_aligned_pairs(matches_only=True))
                    idx = np.array([i for i in range(lo, hi) if int(at[i]) in pairs], dtype=np.int64)
                    qi = np.array([pairs[int(at[i])] for i in idx], dtype=np.int64)
                if len(idx) == 0:
                    continue
                ok = (q[qi] >= MIN_QUAL) & good[seq[qi]] & in_cols[idx]
                units[idx[ok]] += 1
            k = np.minimum(units, 8)
            nobs[key[0]] += k
            hit = np.nonzero(k >= 2)[0]
            fams[key[0]][hit, k[hit]] += 1
    counted = {}
    for c, at in positions.items():
        for i, p in enumerate(at):
            counted[(c, int(p))] = [int(nobs[c][i]), [int(x) for x in fams[c][i]]]
    bad = [s for s in chosen if (counted[s][0], counted[s][1]) != sites[s]]
    for s in bad[:10]:
        print("site %s:%d trained %s counted %s" % (s[0], s[1] + 1, sites[s], counted[s]))
    print("ok %d" % len(chosen) if not bad else "%d of %d sites differ" % (len(bad), len(chosen)))


main()
