#!/usr/bin/env python3
"""Per-allele read counts at SNV sites from `samtools mpileup`, independent of
the caller: for each "POS REF ALT" line on stdin, prints
"POS refReads altReads refF1R2 refF2R1 altF1R2 altF2R1", counting every read
for the first two and, for the orientation counts, only paired reads of
mapping quality 1 to 254 (`mqRule` 1) or any paired read (0).

usage: pileup-allele-counts.py BAM REF.fa CONTIG MQRULE < sites
"""
import re
import subprocess
import sys

bam, ref, contig, mq_rule = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
for line in sys.stdin:
    pos, r, a = line.split()
    out = subprocess.run(
        ["samtools", "mpileup", "-B", "-Q", "0", "-q", "0", "-d", "0", "--ff", "UNMAP,SECONDARY,QCFAIL,DUP",
         "--output-extra", "FLAG,MAPQ", "-f", ref, "-r", "%s:%s-%s" % (contig, pos, pos), bam],
        capture_output=True, text=True, check=True).stdout.split("\n")[0].split("\t")
    if len(out) < 8:
        print(pos, 0, 0, 0, 0, 0, 0)
        continue
    bases = re.sub(r"\^.", "", out[4]).replace("$", "")
    calls = []
    i = 0
    while i < len(bases):
        c = bases[i]
        if c in "+-":
            m = re.match(r"\d+", bases[i + 1:])
            i += 1 + len(m.group(0)) + int(m.group(0))
            calls[-1] = None  # the read carries an indel after this base
            continue
        calls.append(c)
        i += 1
    flags = [int(f) for f in out[6].split(",")]
    mapqs = [int(q) for q in out[7].split(",")]
    n = {"ref": 0, "alt": 0}
    o = {("ref", 0): 0, ("ref", 1): 0, ("alt", 0): 0, ("alt", 1): 0}
    for c, f, q in zip(calls, flags, mapqs):
        if c is None:
            continue
        which = "ref" if c in ".," else ("alt" if c.upper() == a else None)
        if which is None:
            continue
        n[which] += 1
        if not (f & 1) or (mq_rule and not 1 <= q <= 254):
            continue
        f1r2 = bool(f & 0x10) != bool(f & 0x40)
        o[(which, 0 if f1r2 else 1)] += 1
    print(pos, n["ref"], n["alt"], o[("ref", 0)], o[("ref", 1)], o[("alt", 0)], o[("alt", 1)])
