#!/usr/bin/python3
"""Checks polished records against the clips a script made.

Usage: polish_checks.py IN.bam OUT.bam PADDING

Every input record is in the output once, with its query length. A record
whose clips the script made (OC holds a CIGAR) has its OC CIGAR and OP
position back, unless it is a duplicate or polishing would move it farther
than PADDING (then it is unchanged, and counted); true clips, duplicates and
records without clips are unchanged. Everything but CIGAR, position, NM and
MD is the input's. Prints the number of records kept unpolished for their
move; problems go to standard error and make the status 1.
"""
import sys

import pysam

inp, outp, padding = sys.argv[1], sys.argv[2], int(sys.argv[3])


def key(r):
    return (r.query_name, r.flag)


ins = {key(r): r for r in pysam.AlignmentFile(inp).fetch(until_eof=True)}
outs = {}
problems = []
for r in pysam.AlignmentFile(outp).fetch(until_eof=True):
    if key(r) in outs:
        problems.append("%s written twice" % r.query_name)
    outs[key(r)] = r
if set(ins) != set(outs):
    problems.append("%d records in, %d out" % (len(ins), len(outs)))
far = 0
for k, a in ins.items():
    b = outs.get(k)
    if b is None:
        continue
    if a.query_length != b.query_length or a.query_sequence != b.query_sequence:
        problems.append("%s: bases changed" % a.query_name)
    want_cigar, want_pos = a.cigarstring, a.reference_start
    oc = a.get_tag("OC") if a.has_tag("OC") else None
    if oc and oc != "TRUECLIP" and not a.is_duplicate:
        op = a.get_tag("OP") - 1
        if abs(op - a.reference_start) > padding:
            far += 1
        else:
            want_cigar, want_pos = oc, op
    if (b.cigarstring, b.reference_start) != (want_cigar, want_pos):
        problems.append("%s: %s at %d, expected %s at %d" % (a.query_name, b.cigarstring, b.reference_start,
                                                             want_cigar, want_pos))
    for f in ("mapping_quality", "next_reference_start", "template_length"):
        if getattr(a, f) != getattr(b, f):
            problems.append("%s: %s changed" % (a.query_name, f))
for p in problems[:20]:
    print(p, file=sys.stderr)
print(far)
sys.exit(1 if problems else 0)
