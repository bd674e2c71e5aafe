#!/usr/bin/env python3
"""Scores each kind of structural-variant call on its own, the way the
detection writes them without read-pair mode.

Usage: score-sv-kinds.py CALLS.vcf[.gz] TRUTH.vcf[.gz]

- INV: a truth inversion is found by an <INV> call with POS and END within
  100 bases; precision over the <INV> calls.
- TRA: a truth translocation (CHROM:POS joined to CHR2:END) is found by a
  "bnd_" pair whose two lines name each other, one within 10 bases of each
  breakpoint; precision over the pairs whose ends lie on two contigs or
  more than 100 kb apart.
- INS (truth of 50 bases or more): found by an "ins_" line within 20 bases
  of POS; precision over the "ins_" lines.
- DEL, DUP: found by a call of the type with POS and END within 100 bases,
  or by a "bnd_" pair with one line within 100 bases of each end; precision
  over the <DEL>/<DUP> calls.
Prints one line per kind: found/truth and true/calls, over all calls (breakend
pairs scored without read pairs stay below the PASS threshold when their ends
are far apart).
"""
import re
import sys

import pysam


def load(path):
    out = []
    for r in pysam.VariantFile(path):
        info = {}
        for k in r.info.keys():
            try:
                info[k] = r.info[k]
            except (ValueError, KeyError):
                pass
        t = info.get("SVTYPE")
        if isinstance(t, tuple):
            t = t[0]
        alt = r.alts[0] if r.alts else ""
        # END as written: the reader drops an END below POS (a translocation's
        # END on its other contig).
        m = re.search(r"[\t;]END=(\d+)", str(r))
        if m:
            info["END"] = int(m.group(1))
        out.append({"chrom": r.chrom, "pos": r.pos, "id": r.id, "type": t, "alt": alt,
                    "end": int(info.get("END", r.stop)), "chr2": info.get("CHR2", r.chrom),
                    "len": abs(int(info.get("SVLEN", 0) if not isinstance(info.get("SVLEN", 0), tuple)
                                   else info["SVLEN"][0])), "mate": info.get("MATEID")})
    return out


calls, truth = load(sys.argv[1]), load(sys.argv[2])
ids = {c["id"]: c for c in calls if c["id"]}
pairs = []
for c in calls:
    m = ids.get(c["mate"]) if c["mate"] else None
    if m is not None and c["id"] < m["id"]:
        pairs.append((c, m))


def near(a_chrom, a_pos, b_chrom, b_pos, d):
    return a_chrom == b_chrom and abs(a_pos - b_pos) <= d


def pair_hits(t, d, c1, p1, c2, p2):
    return [pr for pr in pairs if (near(pr[0]["chrom"], pr[0]["pos"], c1, p1, d) and
                                   near(pr[1]["chrom"], pr[1]["pos"], c2, p2, d)) or
            (near(pr[1]["chrom"], pr[1]["pos"], c1, p1, d) and near(pr[0]["chrom"], pr[0]["pos"], c2, p2, d))]


def report(kind, found, ntruth, true_calls, ncalls):
    print("%-4s recall %d/%d = %.3f   precision %d/%d = %.3f" %
          (kind, found, ntruth, found / ntruth if ntruth else 0, true_calls, ncalls,
           true_calls / ncalls if ncalls else 0))


inv = [c for c in calls if c["alt"] == "<INV>"]
tinv = [t for t in truth if t["type"] == "INV"]
report("INV", sum(any(near(c["chrom"], c["pos"], t["chrom"], t["pos"], 100) and abs(c["end"] - t["end"]) <= 100
                      for c in inv) for t in tinv), len(tinv),
       sum(any(near(c["chrom"], c["pos"], t["chrom"], t["pos"], 100) and abs(c["end"] - t["end"]) <= 100
               for t in tinv) for c in inv), len(inv))
ttra = [t for t in truth if t["type"] in ("TRA", "BND")]
far = [pr for pr in pairs if pr[0]["chrom"] != pr[1]["chrom"] or abs(pr[0]["pos"] - pr[1]["pos"]) > 100000]
good = set()
found = 0
for t in ttra:
    h = pair_hits(t, 10, t["chrom"], t["pos"], t["chr2"], t["end"])
    found += bool(h)
    good.update(id(p) for p in h)
report("TRA", found, len(ttra), sum(id(p) in good for p in far), len(far))
ins = [c for c in calls if c["id"] and c["id"].startswith("ins_")]
tins = [t for t in truth if t["type"] == "INS" and t["len"] >= 50]
report("INS", sum(any(near(c["chrom"], c["pos"], t["chrom"], t["pos"], 20) for c in ins) for t in tins), len(tins),
       sum(any(near(c["chrom"], c["pos"], t["chrom"], t["pos"], 20) for t in tins) for c in ins), len(ins))
for kind in ("DEL", "DUP"):
    sym = [c for c in calls if c["alt"] == "<%s>" % kind]
    tk = [t for t in truth if t["type"] == kind]
    hit = 0
    for t in tk:
        hit += any(near(c["chrom"], c["pos"], t["chrom"], t["pos"], 100) and abs(c["end"] - t["end"]) <= 100
                   for c in sym) or bool(pair_hits(t, 100, t["chrom"], t["pos"], t["chrom"], t["end"]))
    report(kind, hit, len(tk),
           sum(any(near(c["chrom"], c["pos"], t["chrom"], t["pos"], 100) and abs(c["end"] - t["end"]) <= 100
                   for t in tk) for c in sym), len(sym))
