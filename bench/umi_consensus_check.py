#!/usr/bin/env python3
"""Scores a consensus-mode Dedup output against the truth of make-umi-data.sh.

Usage: umi_consensus_check.py DATADIR OUT.bam [MIN_READS=1]
       umi_consensus_check.py --mates OURS.bam FIXMATE.bam

DATADIR holds umi.bam (the raw reads), ref.fa and variants.bed; OUT.bam is
Dedup's output with --score_info from LocusCollector --consensus: the raw
reads flagged 0x400 and one consensus record per mate of each family. The
raw reads keep the family's MI, which ties every family to the simulated
molecules (read names m<molecule>_s<strand>_c<copy>).

Prints, one per line:
- molecules with at least MIN_READS read pairs, and the share of them whose
  reads form exactly one family of their own that has consensus records
  (one or two records: overlapping simplex mates may give one);
- families with more than two records, consensus records carrying MD or NM;
- mismatches per aligned base of the raw reads and of the consensus records,
  planted sites masked, and their ratio;
- per planted site, molecules carrying the variant (majority of their raw
  reads over the site) against families whose consensus shows it.
"""
import collections
import sys

import pysam


def mismatches(read, ref, masked):
    """Mismatching and compared bases of one aligned read."""
    seq = read.query_sequence
    bad = total = 0
    for q, r in read.get_aligned_pairs(matches_only=True):
        if r in masked:
            continue
        total += 1
        bad += seq[q] != ref[r]
    return bad, total


def compare_mates(ours, theirs):
    """Mate fields of two name-sorted copies of the same records."""
    n = d = 0
    fields = lambda r: (r.query_name, r.flag & 0x28, r.next_reference_id, r.next_reference_start,
                        r.template_length, r.get_tag("MC") if r.has_tag("MC") else None)
    with pysam.AlignmentFile(ours, check_sq=False) as a, pysam.AlignmentFile(theirs, check_sq=False) as b:
        for x, y in zip(a, b):
            n += 1
            if fields(x) != fields(y):
                d += 1
                if d <= 3:
                    print("differs:", fields(x), fields(y))
    print("mate fields against samtools fixmate: %d records, %d differ" % (n, d))


def main():
    pysam.set_verbosity(0)  # unindexed name-sorted copies are read front to back
    if sys.argv[1] == "--mates":
        compare_mates(sys.argv[2], sys.argv[3])
        return
    data, out = sys.argv[1], sys.argv[2]
    min_reads = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    umi_errors = {}
    with open(data + "/truth.tsv") as f:
        next(f)
        for line in f:
            name, _, seen, n = line.rstrip("\n").split("\t")
            umi_errors[name] = (int(n), seen)
    fasta = pysam.FastaFile(data + "/ref.fa")
    contig = fasta.references[0]
    ref = fasta.fetch(contig).upper()
    sites = set()
    with open(data + "/variants.bed") as f:
        for line in f:
            sites.add(int(line.split()[1]))

    def allele_at(read, site):
        for q, r in read.get_aligned_pairs(matches_only=True):
            if r == site:
                return read.query_sequence[q]
        return None

    # Raw reads: pairs per molecule, their families, mismatch rate, carriers.
    pairs = collections.Counter()
    two_errors, low_mapq = set(), set()
    umis = collections.defaultdict(collections.Counter)  # molecule -> (wrong?, UMI read) -> pairs
    ends = collections.defaultdict(set)  # molecule -> unclipped 5' ends of its reads, by mate
    mol_fams = collections.defaultdict(set)
    fam_mols = collections.defaultdict(set)
    raw_bad = raw_total = 0
    votes = collections.defaultdict(collections.Counter)  # (site, molecule) -> alt/ref reads
    cons_records = collections.Counter()
    cons_bad = cons_total = 0
    multi_bad = multi_total = 0  # consensus of two or more pairs (XZ, the group-size tag)
    tagged = 0
    cons_alt = collections.defaultdict(set)  # site -> families showing the variant
    with pysam.AlignmentFile(out) as bam:
        for r in bam:
            if r.is_secondary or r.is_supplementary or r.is_unmapped:
                continue
            mi = r.get_tag("MI") if r.has_tag("MI") else None
            if r.query_name.startswith("m"):
                mol = r.query_name.split("_")[0]
                if r.is_read1:
                    pairs[mol] += 1
                nerr, seen = umi_errors.get(r.query_name, (0, ""))
                if nerr >= 2:
                    two_errors.add(mol)
                if r.is_read1:
                    umis[mol][(nerr > 0, seen)] += 1
                if r.mapping_quality < 20:
                    low_mapq.add(mol)
                if r.is_reverse:
                    five = r.reference_end + (r.cigartuples[-1][1] if r.cigartuples[-1][0] == 4 else 0)
                else:
                    five = r.reference_start - (r.cigartuples[0][1] if r.cigartuples[0][0] == 4 else 0)
                ends[mol].add((r.is_read1, r.is_reverse, five))
                if mi is not None:
                    mol_fams[mol].add(mi)
                    fam_mols[mi].add(mol)
                b, t = mismatches(r, ref, sites)
                raw_bad += b
                raw_total += t
                for s in sites:
                    if r.reference_start <= s < r.reference_end:
                        a = allele_at(r, s)
                        if a is not None:
                            votes[(s, mol)][a != ref[s]] += 1
                continue
            cons_records[mi] += 1
            tagged += r.has_tag("MD") or r.has_tag("NM")
            b, t = mismatches(r, ref, sites)
            cons_bad += b
            cons_total += t
            if r.has_tag("XZ") and sum(int(x) for x in str(r.get_tag("XZ")).split(",")) >= 2:
                multi_bad += b
                multi_total += t
            for s in sites:
                if r.reference_start <= s < r.reference_end:
                    a = allele_at(r, s)
                    if a is not None and a != ref[s]:
                        cons_alt[s].add(mi)

    eligible = [m for m, n in pairs.items() if n >= min_reads]
    good = 0
    causes = collections.Counter()
    for m in eligible:
        fams = mol_fams.get(m, set())
        ok = False
        if len(fams) == 1:
            (fam,) = fams
            ok = fam_mols[fam] == {m} and 1 <= cons_records.get(fam, 0) <= 2
        if ok:
            good += 1
        else:
            # A read with two UMI errors, or with a doubtful alignment, explains a split or merged family.
            # Reads of one molecule whose alignments start at different 5' ends (an indel or a
            # mismatch near an end moves it) fall in different families, as duplicate marking keys on
            # those ends.
            # Only a family of one pair joins a family whose UMI is one letter away: two pairs read with
            # the same wrong UMI stay a family of their own, and so does a wrong UMI when the right one
            # was read on one pair only.
            split_ends = len(ends[m]) > 2
            shared = any(wrong and k > 1 for (wrong, _), k in umis[m].items())
            lone = sum(k for (wrong, _), k in umis[m].items() if not wrong) <= 1
            causes["two UMI errors" if m in two_errors else "mapping quality < 20" if m in low_mapq
                   else "5' ends of its alignments differ" if split_ends
                   else "one wrong UMI on two pairs" if shared
                   else "the right UMI on one pair only" if lone else "unexplained"] += 1
    print("molecules with >= %d pairs: %d; one family of their own with its records: %d (%.4f, goal >= 0.995)"
          % (min_reads, len(eligible), good, good / max(1, len(eligible))))
    print("the others: " + (", ".join("%s %d" % kv for kv in sorted(causes.items())) or "none"))
    print("families: %d; with more than two records: %d; consensus records with MD or NM: %d"
          % (len(cons_records), sum(1 for n in cons_records.values() if n > 2), tagged))
    raw_rate = raw_bad / max(1, raw_total)
    cons_rate = cons_bad / max(1, cons_total)
    print("mismatches per base, planted sites masked: raw %.3e, consensus %.3e, ratio %.3f (goal <= 0.1)"
          % (raw_rate, cons_rate, cons_rate / raw_rate if raw_rate else 0.0))
    carriers = collections.Counter()
    for (s, mol), v in votes.items():
        # Only molecules that can have a consensus (at least MIN_READS pairs) are counted.
        if v[True] > v[False] and pairs[mol] >= min_reads:
            carriers[s] += 1
    worst = 0.0
    for s in sorted(sites):
        t, c = carriers[s], len(cons_alt[s])
        dev = abs(c - t) / t if t else (1.0 if c else 0.0)
        worst = max(worst, dev)
        print("site %d: carrying molecules %d, consensus families %d (%+.1f%%)" % (s + 1, t, c, 100.0 * (c - t) / max(1, t)))
    print("largest deviation of a planted site: %.1f%% (goal <= 5%%)" % (100 * worst))
    print("families of two or more pairs only: consensus %.3e, ratio %.3f (a one-pair family keeps its reads' errors)"
          % (multi_bad / max(1, multi_total), multi_bad / max(1, multi_total) / raw_rate if raw_rate else 0.0))
    print("consensus_mismatch_rate %.6e" % cons_rate)


if __name__ == "__main__":
    main()
