#!/usr/bin/env python3
"""Turns a `bcftools mpileup -g` gVCF into one the joint genotyper reads.

    mpileup-to-gvcf.py RAW.g.vcf[.gz] OUT.g.vcf [RAW_OUT.g.vcf]

- the ALT <*> becomes <NON_REF> (records and header);
- GT is added as the first FORMAT key, the genotype of the smallest PL
  (diploid unless the PL list has one value per allele);
- INFO MinDP becomes FORMAT MIN_DP of every sample; INFO keeps only END
  and DP;
- the ALT NON_REF, FORMAT GT and MIN_DP lines and one GVCFBlock line are
  added;
- where mpileup writes two lines at one POS, the INDEL line is kept and the
  other dropped.

RAW_OUT, when given, is the raw input less the same dropped lines, for
bcftools merge -g. The number of dropped lines goes to standard error.
"""
import gzip
import sys


def open_text(path):
    return gzip.open(path, "rt") if path.endswith(".gz") else open(path)


def genotype(pl, n_alleles):
    """The allele numbers of genotype index i in VCF order."""
    if len(pl) == n_alleles:
        return [pl.index(min(pl))]
    best = pl.index(min(pl))
    k = 0
    for b in range(n_alleles):
        for a in range(b + 1):
            if k == best:
                return [a, b]
            k += 1
    return None


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    lines = open_text(sys.argv[1]).read().splitlines()
    header = [l for l in lines if l.startswith("#")]
    body = [l for l in lines if not l.startswith("#")]
    # Two lines at one position: the INDEL line wins.
    keep = []
    dropped = 0
    for line in body:
        f = line.split("\t")
        if keep:
            g = keep[-1].split("\t")
            if g[0] == f[0] and g[1] == f[1]:
                dropped += 1
                if "INDEL" in f[7].split(";") and "INDEL" not in g[7].split(";"):
                    keep[-1] = line
                continue
        keep.append(line)
    out = []
    for h in header:
        if h.startswith("##ALT=<ID=*,"):
            out.append('##ALT=<ID=NON_REF,Description="Represents any possible alternative allele at this location">')
            continue
        if h.startswith("#CHROM"):
            out.append('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">')
            out.append('##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description="Minimum DP observed within the gVCF block">')
            out.append("##GVCFBlock0-100=minGQ=0(inclusive),maxGQ=100(exclusive)")
        out.append(h)
    for line in keep:
        f = line.split("\t")
        alts = ["<NON_REF>" if a == "<*>" else a for a in f[4].split(",")]
        f[4] = ",".join(alts)
        info = {}
        order = []
        for item in f[7].split(";"):
            k, _, v = item.partition("=")
            info[k] = v
            order.append(k)
        min_dp = info.get("MinDP")
        f[7] = ";".join(k + "=" + info[k] for k in order if k in ("END", "DP")) or "."
        keys = f[8].split(":")
        new_keys = ["GT"] + keys + (["MIN_DP"] if min_dp is not None else [])
        samples = []
        for s in f[9:]:
            vals = s.split(":")
            d = dict(zip(keys, vals))
            pl = d.get("PL", ".")
            gt = "./."
            if pl != ".":
                g = genotype([int(x) for x in pl.split(",")], len(alts) + 1)
                if g is not None:
                    gt = "/".join(str(a) for a in g)
            vals = [gt] + vals + ([min_dp] if min_dp is not None else [])
            samples.append(":".join(vals))
        f[8] = ":".join(new_keys)
        out.append("\t".join(f[:9] + samples))
    with open(sys.argv[2], "w") as o:
        o.write("\n".join(out) + "\n")
    if len(sys.argv) == 4:
        with open(sys.argv[3], "w") as o:
            o.write("\n".join(header + keep) + "\n")
    print("dropped %d lines at repeated positions" % dropped, file=sys.stderr)


if __name__ == "__main__":
    main()
