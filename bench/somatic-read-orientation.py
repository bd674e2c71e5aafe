#!/usr/bin/env python3
"""How one-sided are the ALT reads of planted somatic variants?

    somatic-read-orientation.py TUMOR.bam somatic.truth.vcf.gz [--sites]

For every truth site, counts the tumor reads that carry the ALT allele
(SNV: the ALT base at the site; indel: an insertion or deletion of the
planted length starting within 15 bases of the site), split by pair
orientation (F1R2: first-of-pair forward or second-of-pair reverse; F2R1
the other two) and by strand. Primary, mapped, non-duplicate reads with
mapping quality at least 20 only. A read pair whose two mates both carry
the ALT counts once per mate, as a caller's per-read counts do.

Under reads drawn independently of the variant, each split of n ALT reads
is binomial(n, 1/2). The script prints, for both splits, the dispersion
statistic sum (x - n/2)^2 / (n/4) over sites with n > 0 (chi-square with as
many degrees of freedom as sites), its p-value, the number of sites whose
two-sided binomial p-value is at most 0.01 and 0.05 beside the number
expected by chance (the sum over sites of the largest attainable
probability of so small a p-value), and the share of ALT reads whose mate
also carries the ALT. --sites prints one row per site as well.
"""
import sys

import pysam
from scipy import stats


def alt_reads(bam, contig, pos0, ref, alt):
    """(is_read1, is_reverse, mate_also) per ALT read at a 0-based site."""
    names = {}
    if len(ref) == 1 and len(alt) == 1:
        for col in bam.pileup(contig, pos0, pos0 + 1, truncate=True, min_base_quality=0,
                              stepper='nofilter', ignore_orphans=False, max_depth=100000):
            for pr in col.pileups:
                if pr.is_del or pr.is_refskip or pr.query_position is None:
                    continue
                r = pr.alignment
                if r.query_sequence[pr.query_position] == alt:
                    names.setdefault(r.query_name, []).append(r)
    else:
        length = len(alt) - len(ref)
        op = 1 if length > 0 else 2
        for r in bam.fetch(contig, max(0, pos0 - 15), pos0 + 16):
            p = r.reference_start
            for o, n in r.cigartuples or []:
                if o == op and n == abs(length) and abs(p - (pos0 + 1)) <= 15:
                    names.setdefault(r.query_name, []).append(r)
                    break
                if o in (0, 2, 3, 7, 8):
                    p += n
    out = []
    for reads in names.values():
        keep = [r for r in reads if not (r.is_secondary or r.is_supplementary or r.is_duplicate or r.is_unmapped)
                and r.mapping_quality >= 20]
        for r in keep:
            out.append((r.is_read1, r.is_reverse, len(keep) > 1))
    return out


def max_prob_at_most(n, alpha):
    """The largest P(two-sided binomial(n, 1/2) p-value <= alpha)."""
    total = 0.0
    for x in range(n + 1):
        if stats.binomtest(x, n, 0.5).pvalue <= alpha:
            total += stats.binom.pmf(x, n, 0.5)
    return total


def main():
    bam = pysam.AlignmentFile(sys.argv[1])
    show = '--sites' in sys.argv
    rows = []
    for rec in pysam.VariantFile(sys.argv[2]):
        reads = alt_reads(bam, rec.contig, rec.pos - 1, rec.ref, rec.alts[0])
        n = len(reads)
        f1r2 = sum(1 for r1, rev, _ in reads if r1 != rev)
        fwd = sum(1 for _, rev, _ in reads if not rev)
        both = sum(1 for *_, m in reads if m)
        rows.append((rec.contig, rec.pos, rec.ref, rec.alts[0], rec.info.get('VAF'), n, f1r2, fwd, both))
    if show:
        print('contig\tpos\tref\talt\tvaf\talt_reads\tF1R2\tF2R1\tforward\treverse\tmate_also\tp_orient\tp_strand')
        for c, p, r, a, v, n, o, f, b in rows:
            po = stats.binomtest(o, n, 0.5).pvalue if n else 1.0
            ps = stats.binomtest(f, n, 0.5).pvalue if n else 1.0
            print('%s\t%d\t%s\t%s\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%.4g\t%.4g' % (c, p, r, a, v, n, o, n - o, f, n - f, b, po,
                                                                             ps))
    used = [row for row in rows if row[5] > 0]
    reads = sum(row[5] for row in used)
    print('sites %d (with ALT reads %d), ALT reads %d, reads whose mate also carries the ALT %d (%.3f)' %
          (len(rows), len(used), reads, sum(row[8] for row in used), sum(row[8] for row in used) / max(1, reads)))
    for label, col in (('F1R2/F2R1', 6), ('forward/reverse', 7)):
        chi = sum((row[col] - row[5] / 2) ** 2 / (row[5] / 4) for row in used)
        df = len(used)
        pv = [stats.binomtest(row[col], row[5], 0.5).pvalue for row in used]
        line = '%-16s dispersion %.1f on %d sites (ratio %.3f), p(chi2 >= it) %.4g, share of first %.4f' % (
            label, chi, df, chi / df if df else 0, stats.chi2.sf(chi, df) if df else 1,
            sum(row[col] for row in used) / max(1, reads))
        for alpha in (0.01, 0.05):
            seen = sum(1 for p in pv if p <= alpha)
            expected = sum(max_prob_at_most(row[5], alpha) for row in used)
            line += '; p<=%.2f: %d sites, chance %.2f' % (alpha, seen, expected)
        print(line)


main()
