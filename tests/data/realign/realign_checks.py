#!/usr/bin/python3
"""Independent checks of a realigned BAM against its input.

  realign_checks.py INPUT.bam OUTPUT.bam REF.fa WORKDIR

Prints one line per problem and "OK" when there is none:
  - names, flags, bases and qualities equal the input's (as a multiset);
  - samtools calmd computes the NM and MD the output holds;
  - after samtools sort -n and samtools fixmate, PNEXT, TLEN and MC of the
    primary FR pairs are unchanged.
"""
import os
import subprocess
import sys

import pysam

pysam.set_verbosity(0)


def reads(path):
    return sorted((r.query_name, r.flag, r.query_sequence or "", tuple(r.query_qualities or ()))
                  for r in pysam.AlignmentFile(path))


def tags(records):
    out = []
    for r in records:
        nm = r.get_tag("NM") if r.has_tag("NM") else None
        md = r.get_tag("MD") if r.has_tag("MD") else None
        out.append((r.query_name, r.flag, r.reference_start, nm, md))
    return out


def fr_mates(path):
    out = {}
    for r in pysam.AlignmentFile(path, check_sq=False):
        if not r.is_paired or r.is_unmapped or r.mate_is_unmapped or r.is_secondary or r.is_supplementary:
            continue
        if r.is_reverse == r.mate_is_reverse or r.reference_id != r.next_reference_id:
            continue
        out[(r.query_name, r.is_read1)] = (r.next_reference_start, r.template_length,
                                           r.get_tag("MC") if r.has_tag("MC") else None)
    return out


def main():
    inp, outp, ref, work = sys.argv[1:5]
    problems = []
    if reads(inp) != reads(outp):
        problems.append("names, flags, bases or qualities differ")
    calmd = os.path.join(work, "calmd.sam")
    with open(calmd, "w") as f:
        subprocess.run(["samtools", "calmd", outp, ref], stdout=f, stderr=subprocess.DEVNULL, check=True)
    ours = tags(pysam.AlignmentFile(outp))
    theirs = tags(pysam.AlignmentFile(calmd))
    diff = [(a, b) for a, b in zip(ours, theirs) if a != b]
    if diff:
        problems.append("calmd changes NM/MD of %d reads, first %s -> %s" % (len(diff), diff[0][0], diff[0][1]))
    byname = os.path.join(work, "byname.bam")
    fixed = os.path.join(work, "fixed.bam")
    subprocess.run(["samtools", "sort", "-n", "-o", byname, outp], stderr=subprocess.DEVNULL, check=True)
    subprocess.run(["samtools", "fixmate", byname, fixed], check=True)
    a, b = fr_mates(byname), fr_mates(fixed)
    bad = [k for k in a if a[k] != b.get(k)]
    if bad:
        problems.append("fixmate changes %d FR reads, first %s: %s -> %s" % (len(bad), bad[0], a[bad[0]], b.get(bad[0])))
    if not a:
        problems.append("no FR pairs")
    print("\n".join(problems + ["OK"] if not problems else problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
