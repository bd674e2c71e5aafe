#!/usr/bin/env python3
"""Makes a call set and a dbSNP for the variant-calling metrics checks from a
VCF of calls (plain text on standard input).

The call set keeps every record, with every seventh SNP turned multi-allelic
(a second ALT allele, carried by one genotype in half of them). The dbSNP
holds, without samples: half the called SNP sites with the called alleles,
SNPs with other alleles at a quarter of the called SNP positions, SNPs one
base before some called SNPs (which make nothing known), half the called
indels, deletions that start two bases before some called indels and span
them, and indels of its own elsewhere.

Usage: make_vc_inputs.py CALLS_OUT.vcf DBSNP_OUT.vcf < calls.vcf"""
import sys

OTHER = {"A": "CG", "C": "GT", "G": "TA", "T": "AC"}
head, records = [], []
for line in sys.stdin:
    (head if line.startswith("#") else records).append(line.rstrip("\n"))

calls = list(head)
db = []
for k, line in enumerate(records):
    f = line.split("\t")
    chrom, pos, ref, alt = f[0], int(f[1]), f[3], f[4]
    snp = len(ref) == 1 and len(alt) == 1 and ref in OTHER and alt in OTHER
    if snp and k % 7 == 3:
        second = [b for b in OTHER[ref] if b != alt][0]
        f[4] = alt + "," + second
        if k % 14 == 3:
            for i in range(9, len(f)):
                gt = f[i].split(":")[0]
                if "1" in gt:
                    f[i] = f[i].replace("1", "2", 1)
                    break
    calls.append("\t".join(f))
    if snp:
        if k % 2 == 0:
            db.append((chrom, pos, ref, alt))
        if k % 4 == 1:
            db.append((chrom, pos, ref, [b for b in OTHER[ref] if b != alt][0]))
        if k % 10 == 5:
            db.append((chrom, pos - 1, "N", "A"))
    elif len(ref) != len(alt) and "," not in alt:
        if k % 2 == 0:
            db.append((chrom, pos, ref, alt))
        if k % 3 == 1:
            db.append((chrom, pos - 2, "NNNNN", "N"))
        db.append((chrom, pos + 37, "A", "AC"))

with open(sys.argv[1], "w") as out:
    out.write("\n".join(calls) + "\n")
with open(sys.argv[2], "w") as out:
    for h in head:
        if h.startswith("##fileformat") or h.startswith("##contig"):
            out.write(h + "\n")
    out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for chrom, pos, ref, alt in sorted(set(db), key=lambda r: (r[0], r[1], r[2], r[3])):
        out.write("%s\t%d\t.\t%s\t%s\t.\t.\t.\n" % (chrom, pos, ref, alt))
