#!/usr/bin/env python3
"""Scores a structural-variant VCF against a truth VCF.

Usage: score-sv.py CALLS.vcf[.gz] TRUTH.vcf[.gz] [--types DEL,DUP,...]

A call matches a truth SV of its type (SVTYPE) when its POS and END both lie
within 100 bases of the truth's; an insertion (INS) by its POS alone, within
50 bases. A breakend pair (records with
MATEID, ids "bnd_...", or one BND record with CHR2 and POS2) matches a truth SV of any type when both of its
positions lie within 100 bases of the truth's two breakpoints (CHROM:POS and
CHR2, or CHROM, :END). Each truth SV counts as found once; each call is a true
positive when it matches any truth SV. Prints, for PASS calls and for all
calls, the recall per type, the precision and F1. With --misses N, the first
N truth SVs (in truth order) that no PASS call matches, one a line.

With --per-type, one more line per truth type for the PASS calls: recall,
precision and F1 of that type, where a call's type is its SVTYPE (a lone BND
record counts as TRA) and a breakend pair takes the type of the first truth SV
it matches; pairs that match none are counted on a line of their own ("pairs
without a type"), as they name no type. Records without SVTYPE (small
variants in the same file) are left out.
"""
import argparse
import collections

import pysam


def end_of(rec):
    e = info(rec, "END")
    if e is not None:
        return int(e)
    # htslib drops an END below POS (the far end of a translocation on
    # another contig): read it from the text.
    for item in str(rec).split("\t")[7].split(";"):
        if item.startswith("END="):
            return int(item[4:])
    if rec.stop:
        return rec.stop
    return rec.pos


def info(rec, key, default=None):
    """An INFO value, or default when the key is absent or undeclared."""
    try:
        return rec.info[key] if key in rec.info else default
    except (ValueError, KeyError):
        return default


def svtype(rec):
    t = info(rec, "SVTYPE")
    if isinstance(t, tuple):
        t = t[0]
    if t is None and rec.alts:
        a = rec.alts[0]
        if a.startswith("<") and a.endswith(">"):
            t = a[1:-1]
    return t


def load_truth(path, types):
    out = []
    with pysam.VariantFile(path) as f:
        for rec in f:
            t = svtype(rec)
            if t == "BND" or t == "TRA":
                t = "TRA"
            if types and t not in types:
                continue
            chr2 = info(rec, "CHR2", rec.chrom)
            out.append({"type": t, "chrom": rec.chrom, "pos": rec.pos, "chr2": chr2, "end": end_of(rec)})
    return out


def load_calls(path):
    singles, bnds, pairs = [], {}, []
    with pysam.VariantFile(path) as f:
        for rec in f:
            filt = list(rec.filter.keys())
            passed = filt == ["PASS"] or not filt
            t = svtype(rec)
            mate = info(rec, "MATEID")
            if t == "BND" and mate is None and info(rec, "POS2") is not None:
                # One record for both sides, its far end in CHR2:POS2.
                far = (info(rec, "CHR2", rec.chrom), int(info(rec, "POS2")))
                pairs.append({"a": (rec.chrom, rec.pos), "b": far, "pass": passed})
            elif t == "BND" or mate is not None:
                bnds[rec.id] = {"chrom": rec.chrom, "pos": rec.pos, "mate": mate, "pass": passed}
            else:
                singles.append({"type": t, "chrom": rec.chrom, "pos": rec.pos, "end": end_of(rec), "pass": passed})
    seen = set()
    for i, b in bnds.items():
        m = b["mate"]
        if isinstance(m, tuple):
            m = m[0]
        if m in bnds and (m, i) not in seen:
            seen.add((i, m))
            o = bnds[m]
            pairs.append({"a": (b["chrom"], b["pos"]), "b": (o["chrom"], o["pos"]), "pass": b["pass"] and o["pass"]})
    return singles, pairs


def near(c1, p1, c2, p2, d):
    return c1 == c2 and abs(p1 - p2) <= d


def score(truth, singles, pairs, only_pass):
    found = [False] * len(truth)
    tp = fp = 0
    for c in singles:
        if only_pass and not c["pass"]:
            continue
        hit = False
        for k, t in enumerate(truth):
            d = 50 if t["type"] == "INS" else 100
            # An insertion is a point: the simulator's END is POS plus its length.
            if t["type"] == c["type"] and near(c["chrom"], c["pos"], t["chrom"], t["pos"], d) and \
                    (t["type"] == "INS" or near(c["chrom"], c["end"], t["chr2"], t["end"], d)):
                found[k] = hit = True
        tp += hit
        fp += not hit
    for p in pairs:
        if only_pass and not p["pass"]:
            continue
        hit = False
        for k, t in enumerate(truth):
            ends = [(t["chrom"], t["pos"]), (t["chr2"], t["end"])]
            for x, y in ((p["a"], p["b"]), (p["b"], p["a"])):
                if near(x[0], x[1], *ends[0], 100) and near(y[0], y[1], *ends[1], 100):
                    found[k] = hit = True
        tp += hit
        fp += not hit
    per_type = collections.defaultdict(lambda: [0, 0])
    for k, t in enumerate(truth):
        per_type[t["type"]][1] += 1
        per_type[t["type"]][0] += found[k]
    recall = sum(found) / len(truth) if truth else 0.0
    precision = tp / (tp + fp) if tp + fp else 0.0
    f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
    return per_type, recall, precision, f1, tp, fp, found


def typed_scores(truth, singles, pairs):
    """Per truth type: [found, truth, true calls, calls] over PASS calls; and the unmatched pairs."""
    out = collections.defaultdict(lambda: [0, 0, 0, 0])
    for t in truth:
        out[t["type"]][1] += 1
    found = [False] * len(truth)
    for c in singles:
        if not c["pass"] or c["type"] is None:
            continue
        ctype = "TRA" if c["type"] == "BND" else c["type"]
        hit = False
        for k, t in enumerate(truth):
            d = 50 if t["type"] == "INS" else 100
            if t["type"] == ctype and near(c["chrom"], c["pos"], t["chrom"], t["pos"], d) and \
                    (t["type"] == "INS" or near(c["chrom"], c["end"], t["chr2"], t["end"], d)):
                found[k] = hit = True
        out[ctype][3] += 1
        out[ctype][2] += hit
    untyped = 0
    for p in pairs:
        if not p["pass"]:
            continue
        ptype = None
        for k, t in enumerate(truth):
            ends = [(t["chrom"], t["pos"]), (t["chr2"], t["end"])]
            for x, y in ((p["a"], p["b"]), (p["b"], p["a"])):
                if near(x[0], x[1], *ends[0], 100) and near(y[0], y[1], *ends[1], 100):
                    found[k] = True
                    ptype = ptype or t["type"]
        if ptype is None:
            untyped += 1
        else:
            out[ptype][2] += 1
            out[ptype][3] += 1
    for k, t in enumerate(truth):
        out[t["type"]][0] += found[k]
    return out, untyped


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("calls")
    ap.add_argument("truth")
    ap.add_argument("--types", default="", help="truth types to score, comma-separated (default: all)")
    ap.add_argument("--misses", type=int, default=0, help="list the first N truth SVs no PASS call matches")
    ap.add_argument("--per-type", action="store_true", help="recall, precision and F1 per type (PASS calls)")
    a = ap.parse_args()
    types = set(t for t in a.types.split(",") if t)
    truth = load_truth(a.truth, types)
    singles, pairs = load_calls(a.calls)
    for label, only_pass in (("PASS", True), ("all", False)):
        per_type, recall, precision, f1, tp, fp, matched = score(truth, singles, pairs, only_pass)
        print("%s calls: recall %.3f precision %.3f F1 %.3f (tp %d, fp %d, truth %d)" %
              (label, recall, precision, f1, tp, fp, len(truth)))
        for t in sorted(per_type):
            found, total = per_type[t]
            print("  %s recall %.3f (%d/%d)" % (t, found / total if total else 0.0, found, total))
        if only_pass and a.misses:
            missed = [t for k, t in enumerate(truth) if not matched[k]][:a.misses]
            for t in missed:
                print("  missed %s %s:%d %s:%d" % (t["type"], t["chrom"], t["pos"], t["chr2"], t["end"]))
    if a.per_type:
        typed, untyped = typed_scores(truth, singles, pairs)
        for t in sorted(typed):
            found, total, true, calls = typed[t]
            r = found / total if total else 0.0
            p = true / calls if calls else 0.0
            f = 2 * p * r / (p + r) if p + r else 0.0
            print("type %s recall %.3f (%d/%d) precision %.3f (%d/%d) F1 %.3f" % (t, r, found, total, p, true, calls, f))
        print("pairs without a type: %d" % untyped)


if __name__ == "__main__":
    main()
