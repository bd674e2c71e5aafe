#!/usr/bin/env python3
"""Synthetic call sets for bench/vareval.sh, seeded, over a reference's
contigs (read from its .fai; the bases themselves are not needed).

Usage: make-vareval-data.py REF.fa.fai EVAL.vcf COMP.vcf [EVAL_RECORDS=5000000]
       [COMP_RECORDS=1000000] [SAMPLES=10] [SEED=56]

The evaluation set has SAMPLES genotyped samples (GT:DP), the comparison set
the same samples with GT only (so that bcftools stats -s - takes both); about half of the comparison records share their position
with an evaluation record (most with the same alleles). Records are SNPs
(mostly), insertions, deletions, MNPs and a few multi-allelic and filtered
records, spread evenly over the contigs in proportion to their lengths.
Both files are plain VCF, sorted; the caller compresses and indexes them.
"""
import random
import sys

BASES = "ACGT"


def main():
    fai, eval_path, comp_path = sys.argv[1:4]
    n_eval = int(sys.argv[4]) if len(sys.argv) > 4 else 5000000
    n_comp = int(sys.argv[5]) if len(sys.argv) > 5 else 1000000
    samples = int(sys.argv[6]) if len(sys.argv) > 6 else 10
    rng = random.Random(int(sys.argv[7]) if len(sys.argv) > 7 else 56)
    contigs = []
    with open(fai) as f:
        for line in f:
            w = line.split("\t")
            contigs.append((w[0], int(w[1])))
    total = sum(length for _, length in contigs)
    gts = ["0/0"] * 4 + ["0/1"] * 4 + ["1/1"] * 2 + ["./."]

    def alleles():
        r = rng.random()
        ref = rng.choice(BASES)
        if r < 0.80:
            return ref, rng.choice([b for b in BASES if b != ref])
        if r < 0.88:
            return ref, ref + "".join(rng.choice(BASES) for _ in range(rng.randint(1, 8)))
        if r < 0.96:
            return ref + "".join(rng.choice(BASES) for _ in range(rng.randint(1, 8))), ref
        if r < 0.98:
            return ref + rng.choice(BASES), "".join(rng.choice(BASES) for _ in range(2))
        alts = [b for b in BASES if b != ref]
        rng.shuffle(alts)
        return ref, alts[0] + "," + alts[1]

    def walk(n, length):
        """About n sorted positions in [1, length - 20], by random gaps."""
        out = []
        gap = max(1.0, (length - 21) / max(1, n))
        p = 0
        while True:
            # Steps of 1 .. 2 gap - 1 bases, gap on average.
            p += 1 + int(rng.random() * (2 * gap - 1))
            if p > length - 20:
                return out
            out.append(p)

    def header(out, names):
        out.write("##fileformat=VCFv4.2\n")
        for name, length in contigs:
            out.write("##contig=<ID=%s,length=%d>\n" % (name, length))
        out.write('##FILTER=<ID=LowQual,Description="Low quality">\n')
        out.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        out.write('##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">\n')
        out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO" +
                  ("\tFORMAT\t" + "\t".join(names) if names else "") + "\n")

    with open(eval_path, "w") as ev, open(comp_path, "w") as cp:
        header(ev, ["S%d" % s for s in range(samples)])
        header(cp, ["S%d" % s for s in range(samples)])
        for name, length in contigs:
            ne = max(1, n_eval * length // total)
            nc = max(1, n_comp * length // total)
            shared = nc // 2
            pos_e = walk(ne, length)
            share = shared / max(1, len(pos_e))
            picked = {k for k in range(len(pos_e)) if rng.random() < share}
            comp_only = walk(nc - len(picked), length)
            comp_recs = []
            for k, p in enumerate(pos_e):
                ref, alt = alleles()
                filt = "LowQual" if rng.random() < 0.05 else "PASS"
                cols = "\t".join(rng.choice(gts) + ":" + str(rng.randint(5, 60)) for _ in range(samples))
                ev.write("%s\t%d\t.\t%s\t%s\t50\t%s\t.\tGT:DP\t%s\n" % (name, p, ref, alt, filt, cols))
                if k in picked:
                    if rng.random() < 0.9:
                        comp_recs.append((p, ref, alt))
                    else:
                        comp_recs.append((p,) + alleles())
            for p in comp_only:
                comp_recs.append((p,) + alleles())
            comp_recs.sort(key=lambda r: r[0])
            for p, ref, alt in comp_recs:
                cols = "\t".join(rng.choice(gts) for _ in range(samples))
                cp.write("%s\t%d\t.\t%s\t%s\t50\tPASS\t.\tGT\t%s\n" % (name, p, ref, alt, cols))


if __name__ == "__main__":
    main()
