#!/usr/bin/python3
"""Recomputes the hybrid-selection summary and histogram with pysam.

    hs_check.py REF BAM TARGETS BAITS MIN_MAPQ MIN_BASEQ CLIP(true|false) CAP

Written from the metric's rules alone, read by read over the whole file:
intervals are found by plain overlap tests (no cursors), depths are plain
Python integers capped at 32767 at the end of every addition. Prints one
"NAME<TAB>value" line per summary column, then "HIST<TAB>i<TAB>count<TAB>
baseq_count" per histogram row.
"""
import math
import sys

import pysam

ref_path, bam_path, targets_path, baits_path = sys.argv[1:5]
min_mapq, min_baseq = int(sys.argv[5]), int(sys.argv[6])
clip = sys.argv[7] == "true"
cap = int(sys.argv[8])
NEAR = 250
MAXD = 32767


def load(path):
    raw = {}
    for line in open(path):
        if not line.strip() or line.startswith(("@", "#", "track", "browser")):
            continue
        f = line.split("\t")
        s, e = int(f[1]), int(f[2])
        if path.endswith(".interval_list"):
            s -= 1
        raw.setdefault(f[0], []).append((s, e))
    merged = {}
    for c, ivs in raw.items():
        out = []
        for s, e in sorted(ivs):
            if e <= s:
                continue
            if out and s <= out[-1][1]:
                out[-1] = (out[-1][0], max(out[-1][1], e))
            else:
                out.append((s, e))
        merged[c] = out
    return merged


targets, baits = load(targets_path), load(baits_path)
fa = pysam.FastaFile(ref_path)
genome = sum(fa.get_reference_length(c) for c in fa.references)
target_terr = sum(e - s for v in targets.values() for s, e in v)
bait_terr = sum(e - s for v in baits.values() for s, e in v)

C = dict.fromkeys(["total", "pf", "pf_bases", "pf_unique", "sel_pairs", "sel_unique", "uq_aligned_reads",
                   "uq_bases", "on_bait", "near_bait", "off_bait", "on_target", "on_target_pairs",
                   "aligned", "dupe", "mapq", "baseq", "overlap", "off_target"], 0)
hq = {}  # (contig, start, end) -> depth list
baseq_hist = [0] * (cap + 1)


def segments(r):
    """(op, ref start, ref end, query start) per CIGAR operation."""
    ref, q = r.reference_start, 0
    for op, n in r.cigartuples:
        rs, qs = ref, q
        if op in (0, 2, 3, 7, 8):
            ref += n
        if op in (0, 1, 4, 7, 8):
            q += n
        yield op, rs, ref, qs


with pysam.AlignmentFile(bam_path) as bam:
    for r in bam.fetch(until_eof=True):
        f = r.flag
        if f & 0x100:
            continue
        supp, dup = bool(f & 0x800), bool(f & 0x400)
        if not supp:
            C["total"] += 1
            if not f & 0x200:
                C["pf"] += 1
                C["pf_bases"] += r.query_length if r.query_sequence else 0
                if not dup:
                    C["pf_unique"] += 1
        if f & 0x204:
            continue
        s, e = r.reference_start, r.reference_end
        tl = [t for t in targets.get(r.reference_name, []) if max(t[0], s) < min(t[1], e)]
        bl = [b for b in baits.get(r.reference_name, []) if max(b[0] - NEAR, s) < min(b[1] + NEAR, e)]
        if not supp and f & 0x1 and not f & 0x8 and f & 0x40 and bl:
            C["sel_pairs"] += 1
            if not dup:
                C["sel_unique"] += 1
        aligned = [(a, b, q) for op, a, b, q in segments(r) if op in (0, 7, 8) and b > a]
        n_al = sum(b - a for a, b, _ in aligned)
        C["aligned"] += n_al
        if dup:
            C["dupe"] += n_al
        else:
            C["uq_bases"] += n_al
        if not bl:
            C["off_bait"] += n_al
        else:
            on = sum(max(0, min(b, be) - max(a, bs)) for bs, be in bl for a, b, _ in aligned)
            C["on_bait"] += on
            C["near_bait"] += n_al - on
        if dup:
            continue
        if not supp:
            C["uq_aligned_reads"] += 1
        if r.mapping_quality < min_mapq:
            C["mapq"] += n_al
            continue
        usable = e
        if clip:
            ov = 0
            mp = r.next_reference_start
            if (f & 0x9) == 0x1 and r.next_reference_id == r.reference_id and not (s > mp) and \
                    not (s == mp and f & 0x40):
                for op, a, b, _ in segments(r):
                    if op in (0, 7, 8) and b >= mp:
                        ov += b - max(a, mp)
                    elif op == 2 and b >= mp:
                        ov += b - a
            C["overlap"] += ov
            if ov > 0 and mp > s:
                usable = e - ov
        if usable <= s:
            continue
        quals = r.query_qualities
        pair = (f & 0x9) == 0x1
        for a, b, q0 in aligned:
            for pos in range(a, min(b, usable)):
                q = quals[q0 + pos - a] if quals is not None else None
                if q is None or q <= 2:
                    C["baseq"] += 1
                    continue
                hit = [t for t in tl if t[0] <= pos < t[1]]
                if not hit:
                    C["off_target"] += 1
                    continue
                t = hit[0]
                if q < min_baseq:
                    C["baseq"] += 1
                else:
                    C["on_target"] += 1
                    if pair:
                        C["on_target_pairs"] += 1
                    d = hq.setdefault((r.reference_name,) + t, [0] * (t[1] - t[0]))
                    d[pos - t[0]] = min(MAXD, d[pos - t[0]] + 1)
                baseq_hist[min(q, cap)] += 1

V = {}
tot = C["total"]
V["BAIT_SET"] = baits_path.rsplit("/", 1)[-1].rsplit(".", 1)[0]
V.update(GENOME_SIZE=genome, BAIT_TERRITORY=bait_terr, TARGET_TERRITORY=target_terr,
         BAIT_DESIGN_EFFICIENCY=target_terr / bait_terr if bait_terr else 0, TOTAL_READS=tot, PF_READS=C["pf"],
         PF_UNIQUE_READS=C["pf_unique"], PF_UQ_READS_ALIGNED=C["uq_aligned_reads"], PF_BASES_ALIGNED=C["aligned"],
         PF_UQ_BASES_ALIGNED=C["uq_bases"], ON_BAIT_BASES=C["on_bait"], NEAR_BAIT_BASES=C["near_bait"],
         OFF_BAIT_BASES=C["off_bait"], ON_TARGET_BASES=C["on_target"])
count_hist = [0] * (cap + 1)
sel = C["on_bait"] + C["near_bait"]
allb = sel + C["off_bait"]
mean_target = fold80 = 0.0
if tot:
    V["PCT_PF_READS"] = C["pf"] / tot
    V["PCT_PF_UQ_READS"] = C["pf_unique"] / tot
    V["PCT_PF_UQ_READS_ALIGNED"] = C["uq_aligned_reads"] / C["pf_unique"] if C["pf_unique"] else 0
    V["PCT_SELECTED_BASES"] = sel / allb if allb else 0
    V["PCT_OFF_BAIT"] = C["off_bait"] / allb if allb else 0
    V["ON_BAIT_VS_SELECTED"] = C["on_bait"] / sel if sel else 0
    V["MEAN_BAIT_COVERAGE"] = C["on_bait"] / bait_terr if bait_terr else 0
    V["FOLD_ENRICHMENT"] = (C["on_bait"] / allb) / (bait_terr / genome) if bait_terr and allb else 0
    for k, col in [("dupe", "DUPE"), ("mapq", "MAPQ"), ("baseq", "BASEQ"), ("overlap", "OVERLAP"),
                   ("off_target", "OFF_TARGET")]:
        V["PCT_EXC_" + col] = C[k] / C["aligned"] if C["aligned"] else C[k]
    levels = [1, 2, 10, 20, 30, 40, 50, 100]
    lv = [0] * 8
    zero = ntargets = covered = dsum = 0
    depths = []
    gc_terr, gc_bases = [0] * 101, [0] * 101
    for c in sorted(targets):
        for t in targets[c]:
            ntargets += 1
            d = hq.get((c,) + t)
            seq = fa.fetch(c, t[0], min(t[1], fa.get_reference_length(c))).upper()
            gc = (seq.count("G") + seq.count("C")) / (t[1] - t[0]) if seq else 0.5
            b = int(math.floor(gc * 100 + 0.5))
            gc_terr[b] += t[1] - t[0]
            if d:
                gc_bases[b] += sum(d)
            if not d or not any(d):
                zero += 1
                count_hist[0] += t[1] - t[0]
                continue
            for x in d:
                covered += 1
                dsum += x
                depths.append(x)
                count_hist[min(x, cap)] += 1
                for i, l in enumerate(levels):
                    if x >= l:
                        lv[i] += 1
    mean_target = dsum / target_terr if covered else 0
    depths.sort()
    thr = int(math.floor(0.2 * len(depths)))
    if depths and sum(1 for x in depths if x == 0) < thr:
        # the smallest depth >= 1 by which thr positions are reached
        dd = depths[thr - 1] if thr > 0 else 0
        fold80 = mean_target / max(dd, 1)
    V["MEAN_TARGET_COVERAGE"] = mean_target
    V["ZERO_CVG_TARGETS_PCT"] = zero / ntargets if ntargets else 0
    V["FOLD_80_BASE_PENALTY"] = fold80
    for i, l in enumerate(levels):
        V["PCT_TARGET_BASES_%dX" % l] = lv[i] / target_terr if target_terr else 0
    T, A = sum(gc_terr), sum(gc_bases)
    at = gcd = 0.0
    if T and A:
        for i in range(101):
            x = (gc_bases[i] / A - gc_terr[i] / T) * 100
            if x < 0:
                if i <= 50:
                    at -= x
                if i >= 50:
                    gcd -= x
    V["AT_DROPOUT"], V["GC_DROPOUT"] = at, gcd
V["PCT_USABLE_BASES_ON_BAIT"] = C["on_bait"] / C["pf_bases"] if C["pf_bases"] else 0
V["PCT_USABLE_BASES_ON_TARGET"] = C["on_target"] / C["pf_bases"] if C["pf_bases"] else 0

# Library size: the L with U = L * (1 - exp(-P / L)), by bisection as the
# metric does it.
P, U = C["sel_pairs"], C["sel_unique"]
lib = 0
if P - U > 0 and P > 0:
    fn = lambda x: U / x - 1 + math.exp(-P / x)
    lo, hi = 1.0, 100.0
    while fn(hi * U) >= 0:
        hi *= 10
    for _ in range(40):
        mid = (lo + hi) / 2
        v = fn(mid * U)
        if v == 0:
            break
        if v > 0:
            lo = mid
        else:
            hi = mid
    lib = int(U * (lo + hi) / 2)
V["HS_LIBRARY_SIZE"] = lib
for g in [10, 20, 30, 40, 50, 100]:
    pen = 0.0
    if lib > 0:
        mean = C["on_target_pairs"] / target_terr if target_terr else 0
        otf = C["on_target"] / C["uq_bases"] if C["uq_bases"] else 0
        G = g / mean * fold80 if mean > 0 else 0
        x, step, rising, ok = G, 1.0, G >= 1, False
        for _ in range(10000):
            u = lib * (1 - math.exp(-(P * x) / lib)) / U
            if abs(u - G) <= 0.001 * G:
                ok = True
                break
            if u > G:
                if rising:
                    step, rising = step / 2, False
                x -= step
            elif u < G:
                if not rising:
                    step, rising = step / 2, True
                x += step
        pen = -1.0
        if ok and P * x > 0 and G * U / (P * x) > 0 and otf > 0:
            pen = (P * x) / (G * U) * fold80 / otf
    V["HS_PENALTY_%dX" % g] = pen
for k, v in V.items():
    print("%s\t%s" % (k, v))
for i in range(cap + 1):
    print("HIST\t%d\t%d\t%d" % (i, count_hist[i], baseq_hist[i]))
