#!/usr/bin/env python3
"""Four reads split around a 600-base deletion at 20:100001-100600 of the LongReadSV fixture: two
hard-clipped supplementary records in the window and the soft-clipped primary record on contig 21,
so that only the primary (found through the SA tags) holds both borders.

Usage: make_split_reads.py REF.fa OUT.sam HEADER_FROM.bam"""
import subprocess
import sys
ref, out = sys.argv[1], sys.argv[2]
def fetch(region):
    s = subprocess.run(["samtools", "faidx", ref, region], capture_output=True, text=True, check=True).stdout
    return "".join(s.split("\n")[1:])
a = fetch("20:99001-100000")      # before the deletion
b = fetch("20:100601-101600")     # after it
c = fetch("21:1001-2000")         # elsewhere
seq = a + b + c
hdr = subprocess.run(["samtools", "view", "-H", sys.argv[3]], capture_output=True, text=True, check=True).stdout
lines = [l for l in hdr.splitlines() if l.startswith("@HD") or l.startswith("@SQ") or l.startswith("@RG")]
q = "I" * 3000
recs = []
for i in range(4):
    n = "split%d" % i
    recs.append([n, "2048", "20", "99001", "60", "1000M2000H", "*", "0", "0", a, "I" * 1000, "RG:Z:lr",
                 "SA:Z:21,1001,+,2000S1000M,60,0;20,100601,+,1000S1000M1000S,60,0;"])
    recs.append([n, "2048", "20", "100601", "60", "1000H1000M1000H", "*", "0", "0", b, "I" * 1000, "RG:Z:lr",
                 "SA:Z:21,1001,+,2000S1000M,60,0;20,99001,+,1000M2000S,60,0;"])
    recs.append([n, "0", "21", "1001", "60", "2000S1000M", "*", "0", "0", seq, q, "RG:Z:lr",
                 "SA:Z:20,99001,+,1000M2000S,60,0;20,100601,+,1000S1000M1000S,60,0;"])
with open(out, "w") as f:
    f.write("\n".join(lines) + "\n")
    for r in recs:
        f.write("\t".join(r) + "\n")
