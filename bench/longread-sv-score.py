#!/usr/bin/python3
"""Precision, recall and F1 of insertion and deletion calls (>= 50 bp) against a planted truth, by
size class; genotype agreement and inserted-sequence identity on the true positives; and the first
errors with their cause.

A call matches a truth record of the same type within 500 bp whose size ratio (smaller / larger) is
at least 0.7; every truth record and every call is used once, closest pairs first. Genotypes are
compared as unphased 0/1 or 1/1; an ALT allele that the sample's genotype does not carry is not
counted as a call. The identity of an insertion is the number of matching columns of
a global alignment (Biopython) over the longer of the two sequences, for calls that carry bases.

Usage: longread-sv-score.py TRUTH.vcf.gz NAME=CALLS.vcf[.gz] ... [--min-qual NAME=Q] [--errors N]"""
import argparse
import pysam
from Bio import Align

CLASSES = [(50, 300), (300, 1000), (1000, 10000), (10000, 10 ** 9)]


def gt_text(rec):
    sample = next(iter(rec.samples.values()), None) if rec.samples else None
    gt = sample.get("GT") if sample is not None else None
    if not gt or None in gt:
        return "."
    # Two different ALT alleles (1/2) count as both alleles changed.
    return "1/1" if all(gt) else ("0/1" if any(gt) else "0/0")


def records(path, min_qual=None):
    out = []
    with pysam.VariantFile(path) as f:
        for rec in f:
            if rec.filter.keys() and "PASS" not in rec.filter.keys():
                continue
            if min_qual is not None and (rec.qual is None or rec.qual < min_qual):
                continue
            svtype = rec.info.get("SVTYPE") if "SVTYPE" in rec.header.info else None
            ref = rec.ref or ""
            sample = next(iter(rec.samples.values()), None) if rec.samples else None
            gt = sample.get("GT") if sample is not None else None
            for k, alt in enumerate(rec.alts or (), start=1):
                # An ALT the sample's genotype does not carry is not a call.
                if gt and None not in gt and k not in gt:
                    continue
                seq = None
                if alt.startswith("<"):
                    kind = svtype or alt.strip("<>")
                    svlen = rec.info.get("SVLEN") if "SVLEN" in rec.header.info else None
                    if isinstance(svlen, tuple):
                        svlen = svlen[0]
                    size = abs(svlen) if svlen else (rec.stop - rec.pos if kind == "DEL" else 0)
                elif "[" in alt or "]" in alt:
                    continue
                else:
                    d = len(alt) - len(ref)
                    kind = "INS" if d > 0 else "DEL"
                    size = abs(d)
                    if kind == "INS":
                        seq = alt[len(ref):] if alt.startswith(ref[:1]) else alt
                if kind not in ("INS", "DEL") or size < 50:
                    continue
                out.append({"chrom": rec.chrom, "pos": rec.pos, "type": kind, "size": size, "gt": gt_text(rec),
                            "seq": seq})
    return out


def size_class(n):
    for lo, hi in CLASSES:
        if lo <= n < hi:
            return (lo, hi)
    return CLASSES[-1]


def match(truth, calls):
    pairs = []
    for i, t in enumerate(truth):
        for j, c in enumerate(calls):
            if c["chrom"] != t["chrom"] or c["type"] != t["type"]:
                continue
            d = abs(c["pos"] - t["pos"])
            ratio = min(c["size"], t["size"]) / max(c["size"], t["size"])
            if d <= 500 and ratio >= 0.7:
                pairs.append((d, -ratio, i, j))
    pairs.sort()
    ti, cj = {}, {}
    for _, _, i, j in pairs:
        if i not in ti and j not in cj:
            ti[i] = j
            cj[j] = i
    return ti, cj


def cause_fn(t, calls):
    near = [c for c in calls if c["chrom"] == t["chrom"] and abs(c["pos"] - t["pos"]) <= 2000]
    if not near:
        return "no call within 2 kb"
    c = min(near, key=lambda c: abs(c["pos"] - t["pos"]))
    why = []
    if c["type"] != t["type"]:
        why.append("nearest call is %s" % c["type"])
    if abs(c["pos"] - t["pos"]) > 500:
        why.append("nearest call %d bp away" % abs(c["pos"] - t["pos"]))
    r = min(c["size"], t["size"]) / max(c["size"], t["size"])
    if r < 0.7:
        why.append("size %d against %d" % (c["size"], t["size"]))
    return ", ".join(why) or "nearest call taken by another truth record"


def cause_fp(c, truth):
    near = [t for t in truth if t["chrom"] == c["chrom"] and abs(c["pos"] - t["pos"]) <= 2000]
    if not near:
        return "no planted SV within 2 kb"
    t = min(near, key=lambda t: abs(c["pos"] - t["pos"]))
    if t["type"] != c["type"]:
        return "planted %s %d bp there" % (t["type"], t["size"])
    r = min(c["size"], t["size"]) / max(c["size"], t["size"])
    if r < 0.7:
        return "size %d against planted %d (split or partial call)" % (c["size"], t["size"])
    return "second call of a planted SV %d bp away" % abs(c["pos"] - t["pos"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("truth")
    ap.add_argument("calls", nargs="+")
    ap.add_argument("--min-qual", action="append", default=[])
    ap.add_argument("--errors", type=int, default=0)
    a = ap.parse_args()
    quals = dict(q.split("=", 1) for q in a.min_qual)
    truth = records(a.truth)
    aligner = Align.PairwiseAligner()
    aligner.mode = "global"
    aligner.match_score, aligner.mismatch_score = 1, -1
    aligner.open_gap_score, aligner.extend_gap_score = -2, -1
    for spec in a.calls:
        name, path = spec.split("=", 1)
        calls = records(path, float(quals[name]) if name in quals else None)
        ti, cj = match(truth, calls)
        print("%s: %d calls" % (name, len(calls)))
        print("  %-12s %6s %6s %6s" % ("class", "prec", "recall", "F1"))
        for cls in CLASSES + [None]:
            tt = [i for i, t in enumerate(truth) if cls is None or size_class(t["size"]) == cls]
            cc = [j for j, c in enumerate(calls) if cls is None or size_class(c["size"]) == cls]
            if not tt and not cc:
                continue
            rec = sum(1 for i in tt if i in ti) / len(tt) if tt else float("nan")
            prec = sum(1 for j in cc if j in cj) / len(cc) if cc else float("nan")
            f1 = 2 * prec * rec / (prec + rec) if prec + rec > 0 else 0.0
            label = "all" if cls is None else "%d-%s" % (cls[0], cls[1] if cls[1] < 10 ** 9 else "")
            print("  %-12s %6.3f %6.3f %6.3f" % (label, prec, rec, f1))
        gt_ok = sum(1 for i, j in ti.items() if calls[j]["gt"] == truth[i]["gt"])
        print("  GT right on %d of %d true positives (%.3f)" % (gt_ok, len(ti), gt_ok / len(ti) if ti else 0))
        ids = []
        for i, j in ti.items():
            t, c = truth[i], calls[j]
            if t["type"] == "INS" and t["seq"] and c["seq"]:
                al = aligner.align(t["seq"].upper(), c["seq"].upper())[0]
                same = sum(1 for x, y in zip(*al) if x == y and x != "-")
                ids.append(same / max(len(t["seq"]), len(c["seq"])))
        if ids:
            good = sum(1 for x in ids if x >= 0.95)
            print("  inserted sequences: %d compared, %d at least 95%% identical, mean identity %.3f" % (
                len(ids), good, sum(ids) / len(ids)))
        if a.errors:
            errs = [("FN", t, cause_fn(t, calls)) for i, t in enumerate(truth) if i not in ti]
            errs += [("FP", c, cause_fp(c, truth)) for j, c in enumerate(calls) if j not in cj]
            errs.sort(key=lambda e: (e[1]["chrom"], e[1]["pos"]))
            for kind, r, why in errs[:a.errors]:
                print("  %s %s:%d %s %d: %s" % (kind, r["chrom"], r["pos"], r["type"], r["size"], why))


if __name__ == "__main__":
    main()
