#!/usr/bin/python3
"""Counts, per target name, the reads covering each target and those with an
edit inside it, independently of the program, with pysam.

Usage: count_target_edits.py BAM REF.fa TARGETS.bed [MIN_BASE_QUAL=6] [MIN_MAP_QUAL=10] [SAMPLES]

A read counts when it is mapped, primary, not a duplicate nor QC-failed,
its mapping quality is at least MIN_MAP_QUAL and (with SAMPLES, a comma
list) its read group's sample is listed, and an aligned base of it lies in
the target. It is edited when inside the target it has a base of quality at
least MIN_BASE_QUAL that differs from the reference, a deleted reference
position, or inserted bases between two of its aligned positions there.
Reads count by name per target; targets of one name add up. Prints
"name<TAB>reads<TAB>edited" lines in byte order of the names, names without
reads left out.
"""
import sys

import pysam

bam_path, ref_path, bed = sys.argv[1:4]
min_bq = int(sys.argv[4]) if len(sys.argv) > 4 else 6
min_mq = int(sys.argv[5]) if len(sys.argv) > 5 else 10
samples = set(sys.argv[6].split(",")) if len(sys.argv) > 6 and sys.argv[6] else None
fa = pysam.FastaFile(ref_path)
bam = pysam.AlignmentFile(bam_path)
rg_sample = {g["ID"]: g.get("SM") for g in bam.header.to_dict().get("RG", [])}
totals = {}
for line in open(bed):
    contig, s, e, name = line.split()[:4]
    s, e = int(s), int(e)
    ref = fa.fetch(contig, s, e).upper()
    all_names, edited = set(), set()
    for r in bam.fetch(contig, s, e):
        if r.flag & (0x4 | 0x100 | 0x200 | 0x400) or r.mapping_quality < min_mq:
            continue
        if samples is not None and rg_sample.get(r.get_tag("RG")) not in samples:
            continue
        pairs = r.get_aligned_pairs()
        inside = [(q, p) for q, p in pairs if p is not None and s <= p < e]
        if not any(q is not None for q, p in inside):
            continue
        all_names.add(r.query_name)
        edit = False
        seq, quals = r.query_sequence, r.query_qualities
        last_ref = None
        for q, p in pairs:
            if p is None:
                # An insertion between aligned positions inside the target.
                if last_ref is not None and s <= last_ref < e - 1:
                    edit = True
                continue
            last_ref = p
            if not (s <= p < e):
                continue
            if q is None:
                edit = True
            elif quals[q] >= min_bq and seq[q] != ref[p - s]:
                edit = True
        if edit:
            edited.add(r.query_name)
    if all_names:
        t = totals.setdefault(name, [0, 0])
        t[0] += len(all_names)
        t[1] += len(edited)
for name in sorted(totals, key=lambda x: x.encode()):
    print("%s\t%d\t%d" % (name, totals[name][0], totals[name][1]))
