#!/usr/bin/env python3
"""Per-sample gVCFs of a cohort without reads, in the form `bcftools mpileup
-g 0 -a AD,DP` writes them:

    simulate-gvcfs.py REF.fa TRUTH.vcf.gz OUTDIR [SEED]

For every sample of TRUTH (population variants with each sample's own
genotypes) OUTDIR/raw0.S.g.vcf gets reference blocks (<*>, END, MinDP, PL,
DP) and a line with the alleles and AD at each site where S carries an
alternative allele, plus S's private heterozygous SNPs (about one per 20 kb)
and now and then a site with one stray alternative read. Depths vary by
sample (mean 24-36) and by block; PLs follow a binomial model of the reads
with a 1% error rate. Seeded: the same SEED gives the same files.
"""
import bisect
import math
import random
import subprocess
import sys


def read_ref(path):
    seq = []
    name = None
    for line in open(path):
        if line.startswith(">"):
            if name is not None:
                break
            name = line[1:].split()[0]
        else:
            seq.append(line.strip())
    return name, "".join(seq).upper()


def read_truth(path):
    samples = subprocess.run(["bcftools", "query", "-l", path], check=True, capture_output=True,
                             text=True).stdout.split()
    query = subprocess.run(["bcftools", "query", "-f", "%POS\\t%REF\\t%ALT[\\t%GT]\\n", path], check=True,
                           capture_output=True, text=True).stdout
    sites = []  # (pos, ref, alts, genotypes as allele-number pairs)
    for row in query.splitlines():
        pos, ref, alts, *gts = row.split("\t")
        pairs = [tuple(int(x) if x != "." else 0 for x in g.replace("|", "/").split("/")) for g in gts]
        sites.append((int(pos), ref, alts.split(","), pairs))
    return samples, sites


HEADER = """##fileformat=VCFv4.2
##FILTER=<ID=PASS,Description="All filters passed">
##ALT=<ID=*,Description="Represents allele(s) other than observed.">
##INFO=<ID=INDEL,Number=0,Type=Flag,Description="Indicates that the variant is an INDEL.">
##INFO=<ID=IDV,Number=1,Type=Integer,Description="Maximum number of raw reads supporting an indel">
##INFO=<ID=IMF,Number=1,Type=Float,Description="Maximum fraction of raw reads supporting an indel">
##INFO=<ID=DP,Number=1,Type=Integer,Description="Raw read depth">
##INFO=<ID=I16,Number=16,Type=Float,Description="Auxiliary tag used for calling">
##INFO=<ID=QS,Number=R,Type=Float,Description="Auxiliary tag used for calling">
##INFO=<ID=MQ0F,Number=1,Type=Float,Description="Fraction of MQ0 reads (smaller is better)">
##INFO=<ID=END,Number=1,Type=Integer,Description="End position of the variant described in this record">
##INFO=<ID=MinDP,Number=1,Type=Integer,Description="Minimum per-sample depth in this gVCF block">
##FORMAT=<ID=PL,Number=G,Type=Integer,Description="List of Phred-scaled genotype likelihoods">
##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Number of high-quality bases">
##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths (high-quality bases)">
##contig=<ID={contig},length={length}>
#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t{sample}
"""

ERROR = 0.01


def binomial(rng, n, p):
    return sum(1 for _ in range(n) if rng.random() < p)


def depth(rng, mean):
    # Poisson-like: a normal draw with the Poisson spread, at least 1.
    return max(1, int(round(rng.gauss(mean, math.sqrt(mean)))))


def site_pls(dp, alt_reads):
    """PL of 0/0, 0/1, 1/1 from a binomial read model, then the <*> pairs."""
    logs = []
    for f in (ERROR, 0.5, 1 - ERROR):
        logs.append(alt_reads * math.log10(f) + (dp - alt_reads) * math.log10(1 - f))
    best = max(logs)
    p00, p01, p11 = (min(255, int(round(-10 * (v - best)))) for v in logs)
    return [p00, p01, p11, min(255, max(p00, p01) + 20), min(255, max(p01, p11) + 20), 255]


def i16(rng, ref_reads, alt_reads):
    rf = ref_reads // 2
    af = alt_reads // 2
    out = [rf, ref_reads - rf, af, alt_reads - af]
    for n in (ref_reads, alt_reads):
        out += [n * 35, n * 35 * 35]
    for n in (ref_reads, alt_reads):
        out += [n * 60, n * 3600]
    for n in (ref_reads, alt_reads):
        t = rng.randint(15, 25)
        out += [n * t, n * t * t]
    return ",".join(str(v) for v in out)


def variant_line(rng, contig, pos, ref, alt, dp, alt_reads):
    pl = site_pls(dp, alt_reads)
    ref_reads = dp - alt_reads
    qs_alt = round(alt_reads / dp, 6)
    info = "DP=%d;I16=%s;QS=%g,%g,0;MQ0F=0" % (dp, i16(rng, ref_reads, alt_reads), round(1 - qs_alt, 6), qs_alt)
    if len(ref) != len(alt):
        info = "INDEL;IDV=%d;IMF=%g;" % (alt_reads, qs_alt) + info
    return "%s\t%d\t.\t%s\t%s,<*>\t0\t.\t%s\tPL:DP:AD\t%s:%d:%d,%d,0\n" % (
        contig, pos, ref, alt, info, ",".join(map(str, pl)), dp, ref_reads, alt_reads)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    ref_path, truth_path, out = sys.argv[1:4]
    seed = int(sys.argv[4]) if len(sys.argv) == 5 else 11
    contig, seq = read_ref(ref_path)
    samples, sites = read_truth(truth_path)
    bases = "ACGT"
    for si, sample in enumerate(samples):
        rng = random.Random(seed * 100003 + si)
        mean = rng.uniform(24, 36)
        # This sample's variant lines by position (1-based).
        lines = {}
        for pos, ref, alts, gts in sites:
            a, b = gts[si]
            if a == 0 and b == 0:
                continue
            allele = alts[max(a, b) - 1]
            dp = depth(rng, mean)
            frac = 1 - ERROR if a == b else 0.5
            lines[pos] = (ref, allele, dp, binomial(rng, dp, frac))
        for _ in range(len(seq) // 20000):
            pos = rng.randint(2, len(seq) - 1)
            ref = seq[pos - 1]
            if pos in lines or ref not in bases:
                continue
            dp = depth(rng, mean)
            lines[pos] = (ref, rng.choice([c for c in bases if c != ref]), dp, binomial(rng, dp, 0.5))
        for _ in range(len(seq) // 2000):
            pos = rng.randint(2, len(seq) - 1)
            ref = seq[pos - 1]
            if pos in lines or ref not in bases:
                continue
            lines[pos] = (ref, rng.choice([c for c in bases if c != ref]), depth(rng, mean), 1)
        starts = sorted(lines)
        with open("%s/raw0.%s.g.vcf" % (out, sample), "w") as w:
            w.write(HEADER.format(contig=contig, length=len(seq), sample=sample))
            pos = 1
            while pos <= len(seq):
                if pos in lines:
                    ref, alt, dp, k = lines[pos]
                    w.write(variant_line(rng, contig, pos, ref, alt, dp, min(k, dp)))
                    pos += 1
                    continue
                # A block up to the next variant line, of about 150 bases.
                end = min(len(seq), pos + int(rng.expovariate(1 / 150.0)))
                at = bisect.bisect_right(starts, pos)
                if at < len(starts) and starts[at] <= end:
                    end = starts[at] - 1
                dp = depth(rng, mean)
                min_dp = max(1, dp - rng.randint(0, 3))
                w.write("%s\t%d\t.\t%s\t<*>\t.\t.\tEND=%d;MinDP=%d;QS=1,0\tPL:DP\t0,%d,%d:%d\n" % (
                    contig, pos, seq[pos - 1] if seq[pos - 1] in bases else "N", end, min_dp,
                    min(255, 3 * min_dp), min(255, 8 * min_dp), dp))
                pos = end + 1


if __name__ == "__main__":
    main()
