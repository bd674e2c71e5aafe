#!/bin/bash
# Builds the primer-trimming fixture in DIR (deterministic):
#   ref.fa       one random contig chr1 of 12,000 bases
#   amp.txt      four amplicons (table columns: contig, PCR start, PCR end,
#                name, score, strand, insert start, insert end; 0-based),
#                amp1 and amp2 overlapping, primers of 18 to 25 bases
#   primers.bed  the eight primers, for samtools ampliconclip
#   reads.bam    sorted and indexed:
#     p*  pairs whose fragment is exactly an amplicon (100-base reads)
#     q*  pairs whose fragment starts 3 bases after the PCR start
#     s*  single reads covering all of amp3 (140 bases) with the left
#         primer soft-clipped by hand (20S120M at the insert start)
#     u*  pairs far from every amplicon
# The overlap is placed so that no read end falls in the other amplicon's
# primer, where ampliconclip --both-ends would clip too.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"

/usr/bin/python3 - <<'PY'
import random
rng = random.Random(5113)
L = 12000
ref = "".join(rng.choice("ACGT") for _ in range(L))
with open("ref.fa", "w") as f:
    f.write(">chr1\n")
    for i in range(0, L, 60):
        f.write(ref[i:i + 60] + "\n")

# name, pcrStart, pcrEnd, left primer length, right primer length
amps = [("amp0", 1000, 1260, 20, 22), ("amp1", 5000, 5300, 18, 22),
        ("amp2", 5230, 5530, 25, 19), ("amp3", 8000, 8140, 20, 20)]
with open("amp.txt", "w") as t, open("primers.bed", "w") as b:
    t.write("# amplicon table\n")
    for name, s, e, lp, rp in amps:
        t.write("chr1\t%d\t%d\t%s\t0\t+\t%d\t%d\n" % (s, e, name, s + lp, e - rp))
        b.write("chr1\t%d\t%d\t%s_L\t0\t+\n" % (s, s + lp, name))
        b.write("chr1\t%d\t%d\t%s_R\t0\t-\n" % (e - rp, e, name))

comp = {"A": "T", "C": "G", "G": "C", "T": "A"}
lines = []
def qual(n):
    return "".join(chr(33 + rng.randint(25, 40)) for _ in range(n))

def pair(name, fs, fe, rlen=100):
    # forward read at fs, reverse read ending at fe
    isize = fe - fs
    rs = fe - rlen
    tags = "\tNM:i:0\tMD:Z:%d" % rlen
    lines.append("%s\t99\tchr1\t%d\t60\t%dM\t=\t%d\t%d\t%s\t%s%s" %
                 (name, fs + 1, rlen, rs + 1, isize, ref[fs:fs + rlen], qual(rlen), tags))
    lines.append("%s\t147\tchr1\t%d\t60\t%dM\t=\t%d\t%d\t%s\t%s%s" %
                 (name, rs + 1, rlen, fs + 1, -isize, ref[rs:fe], qual(rlen), tags))

k = 0
for name, s, e, lp, rp in amps:
    if name == "amp3":
        continue
    for i in range(6):
        pair("p%d" % k, s, e); k += 1
    for i in range(3):
        pair("q%d" % k, s + 3, e); k += 1
name, s, e, lp, rp = amps[3]
for i in range(4):
    seq = ref[s:e]
    lines.append("s%d\t0\tchr1\t%d\t60\t%dS%dM\t*\t0\t0\t%s\t%s\tNM:i:0" %
                 (i, s + lp + 1, lp, e - s - lp, seq, qual(e - s)))
for i, fs in enumerate([200, 3000, 6500, 10500]):
    pair("u%d" % i, fs, fs + 300)

with open("reads.sam", "w") as f:
    f.write("@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:%d\n@RG\tID:grp\tSM:s\n" % L)
    for l in lines:
        f.write(l + "\tRG:Z:grp\n")
PY

samtools faidx ref.fa
samtools sort -o reads.bam reads.sam 2>/dev/null
samtools index reads.bam
rm -f reads.sam
