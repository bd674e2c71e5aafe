#!/usr/bin/python3
"""Checks the pieces of a split without overhang clipping against its input.

Usage: piece_checks.py IN.bam OUT.bam

For every input read (name, flag, mate position): the output holds 1 + its
number of N operations records (one for unmapped reads), none with an N;
their bases and qualities, in order of position, put together give the
input's; each piece's hard and soft clips give back the input's unclipped
start and end; every other field is the input's. The output is sorted by
position within each contig. Prints the problems found and exits 1 if any.
"""
import collections
import sys

import pysam

H, S, N = 5, 4, 3


def clips(cig, op):
    lead = 0
    for o, l in cig:
        if o not in (H, S):
            break
        if o == op:
            lead += l
    trail = 0
    for o, l in reversed(cig):
        if o not in (H, S):
            break
        if o == op:
            trail += l
    return lead, trail


def key(r):
    return (r.query_name, r.flag, r.next_reference_start, r.reference_id)


inputs = {}
for r in pysam.AlignmentFile(sys.argv[1]).fetch(until_eof=True):
    inputs[key(r)] = r
outputs = collections.defaultdict(list)
problems = []
last = (-1, -1)
for r in pysam.AlignmentFile(sys.argv[2]).fetch(until_eof=True):
    if r.reference_id >= 0 and (r.reference_id, r.reference_start) < last:
        problems.append("out of order: %s" % r.query_name)
    if r.reference_id >= 0:
        last = (r.reference_id, r.reference_start)
    outputs[key(r)].append(r)

for k, r in inputs.items():
    pieces = sorted(outputs.get(k, []), key=lambda x: x.reference_start)
    cig = r.cigartuples or []
    want = 1 + sum(1 for o, _ in cig if o == N)
    if len(pieces) != want:
        problems.append("%s: %d pieces, %d expected" % (r.query_name, len(pieces), want))
        continue
    if r.is_unmapped or not cig:
        continue
    seq = "".join(p.query_sequence or "" for p in pieces)
    quals = [q for p in pieces for q in (p.query_qualities or [])]
    if seq != (r.query_sequence or "") or quals != list(r.query_qualities or []):
        problems.append("%s: bases or qualities differ" % r.query_name)
    s_lead, s_trail = clips(cig, S)
    us, ue = r.reference_start - s_lead, r.reference_end + s_trail
    for p in pieces:
        pc = p.cigartuples
        if any(o == N for o, _ in pc):
            problems.append("%s: N left in %s" % (r.query_name, p.cigarstring))
        hl, ht = clips(pc, H)
        sl, st = clips(pc, S)
        if p.reference_start - sl - hl != us or p.reference_end + st + ht != ue:
            problems.append("%s: %s at %d does not reach back to %d-%d" %
                            (r.query_name, p.cigarstring, p.reference_start, us, ue))
        for f in ("mapping_quality", "next_reference_id", "template_length"):
            if getattr(p, f) != getattr(r, f):
                problems.append("%s: %s differs" % (r.query_name, f))
        if p.get_tag("RG") != r.get_tag("RG"):
            problems.append("%s: RG differs" % r.query_name)
extra = set(outputs) - set(inputs)
if extra:
    problems.append("%d records not in the input" % len(extra))
for p in problems[:20]:
    print(p)
sys.exit(1 if problems else 0)
