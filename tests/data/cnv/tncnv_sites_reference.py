#!/usr/bin/python3
"""Independent transcription of the allele counting of the tumor/normal
copy-number algorithm, with pysam: at every position of the BED targets,
counts the A, C, G, T and other bases of each sample's reads (flags UNMAP,
SECONDARY, QCFAIL, DUP, SUPPLEMENTARY dropped; mapping quality >= 30; base
quality >= 20; aligned M/=/X bases only), keeps the positions where the normal
is heterozygous by a two-sided binomial balance test and prints the two site
files, the normal's then the tumor's, separated by a line "--".

usage: tncnv_sites_reference.py REF BED TUMOR_SAMPLE NORMAL_SAMPLE BAM...
"""
import sys

import pysam
from scipy.special import betainc

MIN_MAPQ, MIN_BQ, MIN_READS, P_THRESH = 30, 20, 15, 0.05
DROP = 0x4 | 0x100 | 0x200 | 0x400 | 0x800
SLOT = {"A": 0, "C": 1, "G": 2, "T": 3}


def main():
    ref, bed, tumor, normal = sys.argv[1:5]
    bams = sys.argv[5:]
    fa = pysam.FastaFile(ref)
    targets = {}
    for line in open(bed):
        f = line.split("\t")
        targets.setdefault(f[0], set()).update(range(int(f[1]), int(f[2])))
    counts = {}
    for path in bams:
        with pysam.AlignmentFile(path) as b:
            rg = {r["ID"]: r.get("SM") for r in b.header.to_dict().get("RG", [])}
            for contig in targets:
                for r in b.fetch(contig):
                    if r.flag & DROP or r.mapping_quality < MIN_MAPQ:
                        continue
                    sm = rg.get(r.get_tag("RG")) if r.has_tag("RG") else None
                    if sm not in (tumor, normal):
                        continue
                    which = 0 if sm == normal else 1
                    seq, qual = r.query_sequence, r.query_qualities
                    for q, p in r.get_aligned_pairs(matches_only=True):
                        if p not in targets[contig] or qual[q] < MIN_BQ:
                            continue
                        c = counts.setdefault((contig, p), [[0] * 5, [0] * 5])[which]
                        c[SLOT.get(seq[q].upper(), 4)] += 1
    normal_out, tumor_out = [], []
    for contig in fa.references:
        for p in sorted(k[1] for k in counts if k[0] == contig):
            n, t = counts[(contig, p)]
            rb = fa.fetch(contig, p, p + 1).upper()
            if rb not in SLOT:
                continue
            depth = sum(n[:4])
            if depth + n[4] < MIN_READS:
                continue
            m = max(n)
            if m == 0 or m == depth or depth - m < 0:
                continue
            k = depth - m
            pval = 2 * betainc(depth - k, k + 1, 0.5)
            if not pval > P_THRESH:
                continue
            ref_n = n[SLOT[rb]]
            normal_out.append("%s\t%d\t%d\t%d" % (contig, p + 1, ref_n, depth - ref_n))
            tdepth = sum(t[:4])
            if tdepth + t[4] < MIN_READS:
                continue
            ref_t = t[SLOT[rb]]
            if ref_t == 0 and tdepth - ref_t == 0:
                continue
            tumor_out.append("%s\t%d\t%d\t%d" % (contig, p + 1, ref_t, tdepth - ref_t))
    header = "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT"
    print("\n".join([header] + normal_out))
    print("--")
    print("\n".join([header] + tumor_out))


if __name__ == "__main__":
    main()
