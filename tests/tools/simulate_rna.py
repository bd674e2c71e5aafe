#!/usr/bin/python3
"""Seeded gene model and transcript sequences with planted SNVs, for RNA
read simulation (bench/make-rna-data.sh).

Usage:
  simulate_rna.py random-ref OUT.fa LENGTH SEED
      a random reference of one contig "chrR" (no N).
  simulate_rna.py transcripts REF.fa OUTDIR --genes N --seed S
      [--min-exons 2] [--max-exons 12] [--snv-rate 0.004]

`transcripts` writes OUTDIR/genes.bed (one line per exon: contig, start,
end, gene), OUTDIR/transcripts.fa (each transcript twice, one per
haplotype: heterozygous SNVs are on the first copy only, homozygous ones on
both) and OUTDIR/truth.vcf (the planted SNVs in genome coordinates, GT 0/1
or 1/1, sorted). Genes lie one after another along the first contig,
avoiding N bases, with exons of 60 to 400 bases and introns of 80 to 4000.
"""
import argparse
import os
import random
import sys


def read_fasta(path):
    seqs, name, parts = {}, None, []
    order = []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(">"):
                if name is not None:
                    seqs[name] = "".join(parts)
                name = line[1:].split()[0]
                order.append(name)
                parts = []
            else:
                parts.append(line.upper())
    if name is not None:
        seqs[name] = "".join(parts)
    return order, seqs


def random_ref(out, length, seed):
    rng = random.Random(seed)
    with open(out, "w") as f:
        f.write(">chrR\n")
        for i in range(0, length, 60):
            f.write("".join(rng.choice("ACGT") for _ in range(min(60, length - i))) + "\n")


def transcripts(ref_path, outdir, genes, seed, min_exons, max_exons, snv_rate):
    rng = random.Random(seed)
    order, seqs = read_fasta(ref_path)
    contig = order[0]
    ref = seqs[contig]
    os.makedirs(outdir, exist_ok=True)
    pos = 1000
    model = []
    while len(model) < genes and pos < len(ref) - 50000:
        n = rng.randint(min_exons, max_exons)
        exons = []
        p = pos
        for _ in range(n):
            elen = rng.randint(60, 400)
            exons.append((p, p + elen))
            p += elen + rng.randint(80, 4000)
        if any("N" in ref[a:b] for a, b in exons):
            pos = p
            continue
        model.append(exons)
        pos = exons[-1][1] + rng.randint(500, 5000)
    if len(model) < genes:
        sys.exit("reference too short for %d genes" % genes)
    snvs = {}
    for exons in model:
        for a, b in exons:
            for g in range(a + 5, b - 5):
                if rng.random() < snv_rate:
                    alt = rng.choice([c for c in "ACGT" if c != ref[g]])
                    snvs[g] = (alt, "1/1" if rng.random() < 0.4 else "0/1")
    with open(os.path.join(outdir, "genes.bed"), "w") as f:
        for i, exons in enumerate(model):
            for a, b in exons:
                f.write("%s\t%d\t%d\tgene%03d\n" % (contig, a, b, i))
    with open(os.path.join(outdir, "transcripts.fa"), "w") as f:
        for i, exons in enumerate(model):
            for hap in (1, 2):
                seq = []
                for a, b in exons:
                    for g in range(a, b):
                        s = snvs.get(g)
                        if s and (hap == 1 or s[1] == "1/1"):
                            seq.append(s[0])
                        else:
                            seq.append(ref[g])
                f.write(">gene%03d_h%d\n" % (i, hap))
                text = "".join(seq)
                for k in range(0, len(text), 60):
                    f.write(text[k:k + 60] + "\n")
    with open(os.path.join(outdir, "truth.vcf"), "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        f.write("##contig=<ID=%s,length=%d>\n" % (contig, len(ref)))
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttruth\n")
        for g in sorted(snvs):
            alt, gt = snvs[g]
            f.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (contig, g + 1, ref[g], alt, gt))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "random-ref":
        random_ref(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("command")
    ap.add_argument("ref")
    ap.add_argument("outdir")
    ap.add_argument("--genes", type=int, default=300)
    ap.add_argument("--seed", type=int, default=60)
    ap.add_argument("--min-exons", type=int, default=2)
    ap.add_argument("--max-exons", type=int, default=12)
    ap.add_argument("--snv-rate", type=float, default=0.004)
    a = ap.parse_args()
    if a.command != "transcripts":
        sys.exit("unknown command " + a.command)
    transcripts(a.ref, a.outdir, a.genes, a.seed, a.min_exons, a.max_exons, a.snv_rate)


if __name__ == "__main__":
    main()
