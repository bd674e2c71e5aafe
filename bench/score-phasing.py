#!/usr/bin/python3
"""Scores a phased VCF against a phased truth VCF (both one sample).

Usage: bench/score-phasing.py TRUTH.vcf.gz QUERY.vcf.gz

Over the truth's heterozygous SNPs: the fraction phased in the query (a '|'
genotype with a PS), and, within each query phase set, the switch errors
(orientation changes between consecutive phased sites against the truth)
and flip errors (a single site out of orientation, counted once instead of
as two switches). Prints the phased fraction, switches, flips, the switch
rate (switches and flips per pair of consecutive phased sites) and the N50
of the phase-set spans in bases.
"""
import sys

import pysam


def het_snps(path):
    out = {}
    with pysam.VariantFile(path) as f:
        for r in f:
            if len(r.ref) != 1 or any(len(a) != 1 for a in (r.alts or ())):
                continue
            s = r.samples[0]
            gt = s.get("GT")
            if gt is None or None in gt or len(gt) != 2 or gt[0] == gt[1]:
                continue
            ps = s.get("PS") if "PS" in r.format else None
            out[(r.chrom, r.pos)] = (gt, s.phased, ps)
    return out


def main():
    truth = het_snps(sys.argv[1])
    query = het_snps(sys.argv[2])
    blocks = {}
    for key, (gt, phased, ps) in query.items():
        if not phased or ps is None or key not in truth:
            continue
        blocks.setdefault((key[0], ps), []).append((key[1], gt, truth[key][0]))
    phased = sum(len(b) for b in blocks.values())
    switches = flips = pairs = 0
    spans = []
    for sites in blocks.values():
        sites.sort()
        spans.append(sites[-1][0] - sites[0][0] + 1)
        orient = [1 if q == t else 0 for _, q, t in sites]
        pairs += len(orient) - 1
        changes = [i for i in range(1, len(orient)) if orient[i] != orient[i - 1]]
        i = 0
        while i < len(changes):
            if i + 1 < len(changes) and changes[i + 1] == changes[i] + 1:
                flips += 1
                i += 2
            else:
                switches += 1
                i += 1
    spans.sort(reverse=True)
    total, n50 = sum(spans), 0
    acc = 0
    for s in spans:
        acc += s
        if 2 * acc >= total:
            n50 = s
            break
    n_truth = len(truth)
    rate = (switches + flips) / pairs if pairs else 0.0
    print("het_snps %d phased %d fraction %.4f" % (n_truth, phased, phased / n_truth if n_truth else 0.0))
    print("phase_sets %d switches %d flips %d pairs %d switch_rate %.5f block_n50 %d"
          % (len(blocks), switches, flips, pairs, rate, n50))


if __name__ == "__main__":
    main()
