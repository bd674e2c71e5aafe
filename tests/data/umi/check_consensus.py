#!/usr/bin/env python3
"""Checks consensus reads written by TestUmiConsensus against the raw reads
and the simulator's truth (read names m<molecule>_s<strand>_c<copy>).

Usage: check_consensus.py MODE RAW.bam OUT.bam REF.fa VARIANTS.bed TRUTH.tsv
MODE mi: consensus of families of 3 or more reads must have at most a tenth
of the raw reads' mismatch rate against the reference (variant sites
masked). MODE umi: in addition, every consensus read holds reads of one
molecule, and at least 99% of the reads with one UMI error whose molecule
has another read at the same place join that molecule's family.
Both modes: BI and BD have the read's length. Prints figures, then "ok"
(exit 0) or the failures (exit 1)."""
import sys

import pysam


def mismatches(read, ref, masked):
    n = m = 0
    seq = read.query_sequence
    for q, p in read.get_aligned_pairs(matches_only=True):
        if p in masked or seq[q] == "N":
            continue
        n += 1
        m += seq[q] != ref[p]
    return n, m


def main():
    mode, raw_path, out_path, ref_path, var_path, truth_path = sys.argv[1:7]
    fa = pysam.FastaFile(ref_path)
    ref = {c: fa.fetch(c).upper() for c in fa.references}
    masked = set()
    for line in open(var_path):
        c, s, e = line.split()[:3]
        masked.update(range(int(s), int(e)))
    raw = {}
    for r in pysam.AlignmentFile(raw_path):
        if not (r.is_secondary or r.is_supplementary):
            raw[(r.query_name, r.is_read1)] = r
    bad = []
    big = set()
    cons_n = cons_m = 0
    records = []
    for r in pysam.AlignmentFile(out_path):
        records.append(r)
        for t in ("BI", "BD"):
            if r.has_tag(t) and len(r.get_tag(t)) != r.query_length:
                bad.append("%s: %s of length %d, read %d" % (r.query_name, t, len(r.get_tag(t)), r.query_length))
        members = r.get_tag("XM").split(",")
        if r.get_tag("XZ") >= 3:
            n, m = mismatches(r, ref[r.reference_name], masked)
            cons_n += n
            cons_m += m
            for name in members:
                big.add((name, r.is_read1))
    raw_n = raw_m = 0
    for key in big:
        n, m = mismatches(raw[key], ref[raw[key].reference_name], masked)
        raw_n += n
        raw_m += m
    raw_rate = raw_m / max(raw_n, 1)
    cons_rate = cons_m / max(cons_n, 1)
    print("raw mismatch rate %.3g (%d/%d), consensus %.3g (%d/%d)" % (raw_rate, raw_m, raw_n, cons_rate, cons_m,
                                                                      cons_n))
    if raw_n == 0 or cons_n == 0:
        bad.append("no family of 3 or more reads")
    elif cons_rate > raw_rate / 10:
        bad.append("consensus mismatch rate above a tenth of the raw rate")
    if mode == "umi":
        mol = lambda name: name.split("_c")[0]
        where = {}
        for r in records:
            members = r.get_tag("XM").split(",")
            if len({mol(n) for n in members}) != 1:
                bad.append("%s mixes molecules: %s" % (r.query_name, ",".join(sorted({mol(n) for n in members}))))
            for n in members:
                where[(n, r.is_read1)] = members
        errs = [l.split("\t")[0] for l in open(truth_path) if l.split("\t")[3].strip() == "1"]
        five = lambda o: o.reference_end - 1 if o.is_reverse else o.reference_start
        at = {}
        for (n, i), o in raw.items():
            if not o.is_unmapped:
                at.setdefault((mol(n), i, o.reference_id, five(o)), []).append(n)
        considered = joined = 0
        for name in errs:
            for is1 in (True, False):
                r = raw.get((name, is1))
                if r is None or r.is_unmapped:
                    continue
                others = [n for n in at.get((mol(name), is1, r.reference_id, five(r)), []) if n != name]
                if not others:
                    continue
                considered += 1
                members = where.get((name, is1), [])
                joined += any(mol(n) == mol(name) and n != name for n in members)
        print("one-error UMIs: %d of %d join their family" % (joined, considered))
        if considered == 0:
            bad.append("no read with one UMI error beside its molecule")
        elif joined < 0.99 * considered:
            bad.append("too few one-error UMIs join their family")
    if bad:
        print("\n".join(bad[:20]))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
