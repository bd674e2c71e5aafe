#!/usr/bin/python3
"""Writes a coordinate-sorted, indexed BAM full of duplicates, its reference
and the truth set of duplicate reads, for the duplicate-marking tests.

    make_dup_fixture.py OUTDIR [SEED]

Two contigs; simulated FR pairs with distinct 5' keys, then families:
copies of a pair under new names (1 to 5), each copy with its own uniform
base quality so that no two members tie; copies soft-clipped at the 5' end
by a few bases with the aligned start moved accordingly (same unclipped 5'
end); unpaired copies of a pair end; copies in a second library (never
duplicates of the first); pairs with the mate on the other contig; pairs
whose ends lie far apart (beyond 600 bases, across the middle of a contig),
with copies, and a few without; three unmapped pairs at the end.
truth.txt lists "name/1" or "name/2" of every copy but the best of each
family (the first-of-pair end is /1).
"""
import os
import random
import sys

import pysam

out = sys.argv[1]
rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 7)
CONTIGS = [("chrA", 60000), ("chrB", 50000)]
L = 100

ref = {}
with open(os.path.join(out, "ref.fa"), "w") as fa:
    for name, n in CONTIGS:
        seq = "".join(rng.choice("ACGT") for _ in range(n))
        ref[name] = seq
        fa.write(">%s\n" % name)
        for i in range(0, n, 60):
            fa.write(seq[i:i + 60] + "\n")
pysam.faidx(os.path.join(out, "ref.fa"))

header = {"HD": {"VN": "1.6", "SO": "coordinate"},
          "SQ": [{"SN": n, "LN": l} for n, l in CONTIGS],
          "RG": [{"ID": "rg1", "SM": "s", "LB": "lib1", "PL": "ILLUMINA"},
                 {"ID": "rg2", "SM": "s", "LB": "lib2", "PL": "ILLUMINA"}]}
tid = {n: i for i, (n, _) in enumerate(CONTIGS)}
records = []
truth = []
used_keys = set()
counter = [0]


def new_name():
    counter[0] += 1
    return "q%05d" % counter[0]


def end_record(name, first, contig, pos, reverse, clip, qual, rg):
    """One end: aligned at pos (0-based), L bases, `clip` soft-clipped bases
    at its 5' end (the start for forward reads, the end for reverse ones)."""
    return dict(name=name, first=first, contig=contig, pos=pos, reverse=reverse, clip=clip, qual=qual, rg=rg)


def five_prime(e):
    aligned = L - e["clip"]
    return e["pos"] + aligned - 1 + e["clip"] if e["reverse"] else e["pos"] - e["clip"]


def emit_pair(a, b, paired=True):
    for me, mate in ((a, b), (b, a)):
        seg = pysam.AlignedSegment()
        seg.query_name = me["name"]
        aligned = L - me["clip"]
        seg.query_sequence = ref[me["contig"]][me["pos"]:me["pos"] + aligned] + "A" * me["clip"] \
            if me["reverse"] else "A" * me["clip"] + ref[me["contig"]][me["pos"]:me["pos"] + aligned]
        seg.query_qualities = pysam.qualitystring_to_array(chr(33 + me["qual"]) * L)
        flag = 0
        if mate is not None:
            flag |= 0x1 | (0x40 if me["first"] else 0x80)
            if mate["reverse"]:
                flag |= 0x20
        if me["reverse"]:
            flag |= 0x10
        seg.flag = flag
        seg.reference_id = tid[me["contig"]]
        seg.reference_start = me["pos"]
        seg.mapping_quality = 60
        if me["clip"] == 0:
            seg.cigartuples = [(0, L)]
        elif me["reverse"]:
            seg.cigartuples = [(0, aligned), (4, me["clip"])]
        else:
            seg.cigartuples = [(4, me["clip"]), (0, aligned)]
        if mate is not None:
            seg.next_reference_id = tid[mate["contig"]]
            seg.next_reference_start = mate["pos"]
            if me["contig"] == mate["contig"]:
                s = min(me["pos"], mate["pos"])
                e = max(me["pos"] + L - me["clip"], mate["pos"] + L - mate["clip"])
                seg.template_length = (e - s) * (1 if me["pos"] <= mate["pos"] else -1)
        else:
            seg.next_reference_id = -1
            seg.next_reference_start = -1
        seg.set_tag("RG", me["rg"])
        records.append(seg)
        if mate is None:
            break


def place_pair(contig, far=False, chimeric=False):
    """A fresh pair with a 5' key no other pair has; returns its two ends."""
    while True:
        c2 = contig
        if chimeric:
            c2 = [n for n, _ in CONTIGS if n != contig][0]
        n1 = dict(CONTIGS)[contig]
        n2 = dict(CONTIGS)[c2]
        p1 = rng.randrange(200, n1 - 2000)
        gap = rng.randrange(700, 1500) if far else rng.randrange(150, 400)
        p2 = rng.randrange(200, n2 - 2000) if chimeric else p1 + gap
        a = end_record("", True, contig, p1, False, 0, 30, "rg1")
        b = end_record("", False, c2, p2, True, 0, 30, "rg1")
        key = (contig, five_prime(a), c2, five_prime(b))
        if key not in used_keys and (contig, five_prime(a)) not in used_keys and (c2, five_prime(b)) not in used_keys:
            used_keys.add(key)
            used_keys.add((contig, five_prime(a)))
            used_keys.add((c2, five_prime(b)))
            return a, b


def family(kind):
    contig = rng.choice([n for n, _ in CONTIGS])
    a, b = place_pair(contig, far=kind in ("far", "farsingle"), chimeric=(kind == "chimeric"))
    copies = rng.randint(1, 5) if kind not in ("single", "farsingle") else 0
    quals = rng.sample(range(16, 40), copies + 1)
    best = max(quals)
    members = []
    for q in quals:
        name = new_name()
        a2 = dict(a, name=name, qual=q)
        b2 = dict(b, name=name, qual=q)
        if kind == "clip" and q != quals[0]:
            # The 5' end stays where it was: the aligned start moves.
            k = rng.randint(1, 8)
            a2 = dict(a2, clip=k, pos=a["pos"] + k)
        emit_pair(a2, b2)
        members.append((name, q))
    for name, q in members:
        if q != best:
            truth.extend([name + "/1", name + "/2"])
    if kind == "lib2":
        # The same fragment in the second library: its own family, never
        # a duplicate of the first library's.
        quals2 = rng.sample(range(16, 40), 2)
        for q in quals2:
            name = new_name()
            emit_pair(dict(a, name=name, qual=q, rg="rg2"), dict(b, name=name, qual=q, rg="rg2"))
            if q != max(quals2):
                truth.extend([name + "/1", name + "/2"])
    if kind == "unpaired":
        # An unpaired copy of the first end of the surviving pair.
        name = new_name()
        emit_pair(dict(a, name=name, qual=10, first=True), None, paired=False)
        truth.append(name + "/1")


for kind in ["plain"] * 60 + ["clip"] * 20 + ["unpaired"] * 15 + ["lib2"] * 10 + ["chimeric"] * 15 + \
        ["far"] * 20 + ["single"] * 200 + ["farsingle"] * 10:
    family(kind)

# Unmapped pairs, after every placed read: never duplicates.
unmapped = []
for k in range(3):
    name = new_name()
    for first in (True, False):
        seg = pysam.AlignedSegment()
        seg.query_name = name
        seg.query_sequence = "".join(rng.choice("ACGT") for _ in range(L))
        seg.query_qualities = pysam.qualitystring_to_array("?" * L)
        seg.flag = 0x1 | 0x4 | 0x8 | (0x40 if first else 0x80)
        seg.reference_id = -1
        seg.reference_start = -1
        seg.next_reference_id = -1
        seg.next_reference_start = -1
        seg.set_tag("RG", "rg1")
        unmapped.append(seg)

records.sort(key=lambda s: (s.reference_id, s.reference_start))
records.extend(unmapped)
unsorted = os.path.join(out, "dups.bam")
with pysam.AlignmentFile(unsorted, "wb", header=header) as f:
    for r in records:
        f.write(r)
pysam.index(unsorted)
with open(os.path.join(out, "truth.txt"), "w") as t:
    for n in sorted(truth):
        t.write(n + "\n")
