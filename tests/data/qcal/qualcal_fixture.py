#!/usr/bin/python3
"""Fixture and independent check of base-quality recalibration.

  qualcal_fixture.py make DIR
      DIR/ref.fa (+.fai) and DIR/reads.bam (+.bai): FR pairs of 36 bases,
      reported quality 20, background errors at 1%. Planted: reverse-strand
      second reads get 2.2% more errors at the base of cycle -10; forward
      first reads get errors at 1.5% on every base whose preceding read base
      (in sequencing order) is T, the error turning the base into G, so that
      the context "TG" is worse. Both lie about five below the reported
      quality: far enough to see, near enough for the estimate's prior.

  qualcal_fixture.py check ORIGINAL.bam RECALIBRATED.bam
      Counts, from the original reads against the reference, the empirical
      error rate of the whole read group, of each context of two bases and
      of each cycle, and checks that every recalibrated quality equals the
      quality the three give together (the read-group level plus the context
      and cycle departures from it), within 1. Prints the planted bins'
      qualities and "OK", or the first problems.
"""
import math
import os
import random
import sys

import pysam

COMP = {"A": "T", "C": "G", "G": "C", "T": "A"}
LEN = 36
QUAL = 20


def make(d):
    rnd = random.Random(51)
    ref = "".join(rnd.choice("ACGT") for _ in range(60000))
    with open(d + "/ref.fa", "w") as f:
        f.write(">chr1\n")
        for i in range(0, len(ref), 60):
            f.write(ref[i:i + 60] + "\n")
    pysam.faidx(d + "/ref.fa")
    header = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": "chr1", "LN": len(ref)}],
              "RG": [{"ID": "rg1", "SM": "s1", "PL": "ILLUMINA"}]}
    recs = []

    def mutate(seq, reverse, second):
        # seq is in reference orientation; walk it in sequencing order.
        s = list(seq)
        order = range(LEN - 1, -1, -1) if reverse else range(LEN)
        prev = None
        for step, i in enumerate(order):
            base = s[i] if not reverse else COMP[s[i]]
            if rnd.random() < 0.01:
                base = rnd.choice([b for b in "ACGT" if b != base])
            if reverse and second and step == 9 and rnd.random() < 0.022:
                base = rnd.choice([b for b in "ACGT" if b != base])
            if not reverse and not second and prev == "T" and base != "G" and rnd.random() < 0.015:
                base = "G"
            prev = base
            s[i] = base if not reverse else COMP[base]
        return "".join(s)

    out = pysam.AlignmentFile(d + "/unsorted.bam", "wb", header=header)
    for n in range(30000):
        pos = rnd.randrange(0, len(ref) - 400)
        ins = rnd.randrange(200, 300)
        mpos = pos + ins - LEN
        name = "p%d" % n
        for first in (True, False):
            a = pysam.AlignedSegment()
            a.query_name = name
            reverse = not first
            a.flag = 1 | 2 | (64 if first else 128) | (16 if reverse else 32)
            a.reference_id = 0
            a.reference_start = pos if first else mpos
            a.mapping_quality = 60
            a.cigarstring = "%dM" % LEN
            a.next_reference_id = 0
            a.next_reference_start = mpos if first else pos
            a.template_length = ins if first else -ins
            st = a.reference_start
            a.query_sequence = mutate(ref[st:st + LEN], reverse, not first)
            a.query_qualities = pysam.qualitystring_to_array(chr(QUAL + 33) * LEN)
            a.set_tag("RG", "rg1")
            out.write(a)
    out.close()
    pysam.sort("-o", d + "/reads.bam", d + "/unsorted.bam")
    pysam.index(d + "/reads.bam")


def phred(err, obs):
    return -10 * math.log10(max(err, 0.5) / obs)


def check(orig, recal):
    fa = None
    bam = pysam.AlignmentFile(orig)
    ref_path = os.path.join(os.path.dirname(orig) or ".", "ref.fa")
    fa = pysam.FastaFile(ref_path)
    ref = fa.fetch("chr1")
    tot = [0, 0]
    ctx = {}
    cyc = {}
    keys = {}
    for r in bam:
        seq = r.query_sequence
        rev = r.is_reverse
        second = r.is_read2
        st = r.reference_start
        prevb = None
        order = range(LEN - 1, -1, -1) if rev else range(LEN)
        for step, i in enumerate(order):
            b = seq[i] if not rev else COMP[seq[i]]
            c = None if prevb is None else prevb + b
            prevb = b
            cycle = -(step + 1) if second else step + 1
            err = int(seq[i] != ref[st + i])
            tot[0] += 1
            tot[1] += err
            if c:
                ctx.setdefault(c, [0, 0])
                ctx[c][0] += 1
                ctx[c][1] += err
            cyc.setdefault(cycle, [0, 0])
            cyc[cycle][0] += 1
            cyc[cycle][1] += err
            keys[(r.query_name, r.is_read1, i)] = (c, cycle)
    base = phred(tot[1], tot[0])
    problems = []
    planted = {"cycle": [], "context": [], "other": []}
    checked = 0
    for r in pysam.AlignmentFile(recal):
        q = r.query_qualities
        for i in range(LEN):
            c, cycle = keys[(r.query_name, r.is_read1, i)]
            want = base + (cycle in cyc and phred(cyc[cycle][1], cyc[cycle][0]) - base)
            if c:
                want += phred(ctx[c][1], ctx[c][0]) - base
            want = min(max(want, 1), 93)
            checked += 1
            if abs(q[i] - want) > 1.0:
                problems.append("%s/%d base %d: %d, expected %.2f" % (r.query_name, 1 if r.is_read1 else 2, i, q[i], want))
            if cycle == -10:
                planted["cycle"].append(q[i])
            elif c == "TG":
                planted["context"].append(q[i])
            else:
                planted["other"].append(q[i])
    for k, v in planted.items():
        print("%s: mean quality %.2f over %d bases" % (k, sum(v) / max(len(v), 1), len(v)))
    print("read group %.2f, TG %.2f, cycle -10 %.2f" % (base, phred(ctx["TG"][1], ctx["TG"][0]),
                                                       phred(cyc[-10][1], cyc[-10][0])))
    mean = {k: sum(v) / max(len(v), 1) for k, v in planted.items()}
    # The planted bins get the quality of their own error rate; the others
    # stay clearly above them.
    if abs(mean["cycle"] - phred(cyc[-10][1], cyc[-10][0])) > 1:
        problems.append("cycle -10 bases: %.2f" % mean["cycle"])
    if abs(mean["context"] - phred(ctx["TG"][1], ctx["TG"][0])) > 1:
        problems.append("TG bases: %.2f" % mean["context"])
    if mean["other"] < max(mean["cycle"], mean["context"]) + 3:
        problems.append("other bases: %.2f" % mean["other"])
    if checked == 0:
        problems.append("no bases checked")
    if problems:
        print("\n".join(problems[:20]))
        print("%d problems" % len(problems))
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        sys.exit(check(sys.argv[2], sys.argv[3]))
