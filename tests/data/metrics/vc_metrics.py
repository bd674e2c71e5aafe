#!/usr/bin/env python3
"""Variant-calling metrics of a call set against dbSNP, computed with pysam
independently of the driver, printed as the driver's summary table and then
its detail table (title, rows, one empty line each).

Usage: vc_metrics.py CALLS.vcf.gz DBSNP.vcf.gz"""
import struct
import sys

import pysam

calls = pysam.VariantFile(sys.argv[1])
dbsnp = pysam.VariantFile(sys.argv[2])
samples = list(calls.header.samples)

FIELDS = ["snps", "known", "filtered_snps", "indels", "filtered_indels", "known_indels", "multi", "known_multi",
          "complex", "known_complex", "singletons", "ref_depth", "alt_depth", "novel_del", "novel_ins", "novel_ti",
          "novel_tv", "db_del", "db_ins", "db_ti", "db_tv", "het", "homvar"]


def zero():
    return dict.fromkeys(FIELDS, 0)


summary = zero()
per = [zero() for _ in samples]


def allele_type(ref, a):
    if len(a) == 1:
        if a == "." or (len(ref) == 1 and a == ref):
            return 0
    else:
        if a == ref:
            return 0
        if len(a) > 2 and ((a[0] == "<" and a[-1] == ">") or (a[0] == "." and a[-1] == ".")):
            return 8
    if "[" in a or "]" in a:
        return 8
    if len(a) == len(ref):
        return 1 if len(a) == 1 else 4
    return 2


def type_of(ref, alts):
    t = 0
    for a in alts:
        t |= allele_type(ref, a)
    return t


def genotype_class(gt):
    # Diploid calls with both alleles known only.
    if gt is None or len(gt) != 2 or gt[0] is None or gt[1] is None:
        return 0
    if gt[0] != gt[1]:
        return 3
    return 2 if gt[0] != 0 else 1


def alts_of(rec):
    # The ALT column as written: pysam gives None for ".".
    return list(rec.alts) if rec.alts else ["."]


for rec in calls:
    p = rec.start
    snp_flag = indel_flag = False
    for d in dbsnp.fetch(rec.chrom, p, p + 1):
        t = type_of(d.ref, alts_of(d))
        if d.start == p:
            snp_flag |= t == 1
            indel_flag |= t == 2
        elif d.start < p < d.stop and t == 2:
            indel_flag = True
    alts = alts_of(rec)
    n = len(alts)
    has_gt = "GT" in rec.format.keys()
    present = [not has_gt] * n
    classes = []
    ad = []
    for s in samples:
        smp = rec.samples[s]
        v = smp.get("AD") if "AD" in rec.format.keys() else None
        ad.append([x or 0 for x in v] if v is not None else [0])
        if has_gt:
            gt = smp["GT"]
            for i in gt or ():
                if i is not None and 1 <= i <= n:
                    present[i - 1] = True
            classes.append(genotype_class(gt))
        else:
            classes.append(None)
    t = type_of(rec.ref, [a for a, keep in zip(alts, present) if keep])
    cls = [c for c in classes if c is not None]
    if t == 0 or not cls or all(c == 1 for c in cls):
        continue
    carriers = [i for i, c in enumerate(classes) if c in (2, 3)]
    delta = zero()
    filters = list(rec.filter.keys())
    if filters in ([], ["PASS"]):
        # Alternate allele copies over all samples (a 1/2 call carries two).
        copies = 0
        for i, c in enumerate(classes):
            if c == 3:
                per[i]["het"] += 1
                copies += sum(1 for x in rec.samples[samples[i]]["GT"] if x)
            elif c == 2:
                per[i]["homvar"] += 1
                copies += 2
        if copies == 1:
            summary["singletons"] += 1
            per[[i for i, c in enumerate(classes) if c == 3][0]]["singletons"] += 1
        alt = alts[0]
        if n + 1 == 2 and t == 1:
            delta["snps"] = 1
            ti = (rec.ref, alt) in (("A", "G"), ("G", "A"), ("C", "T"), ("T", "C"))
            if snp_flag:
                delta["known"] = 1
                delta["db_ti" if ti else "db_tv"] = 1
            else:
                delta["novel_ti" if ti else "novel_tv"] = 1
            for i, c in enumerate(classes):
                if c == 3 and len(ad[i]) >= 2:
                    for target in (per[i], summary):
                        target["ref_depth"] += ad[i][0]
                        target["alt_depth"] += ad[i][1]
        if t == 2:
            ref = rec.ref
            if n + 1 == 2 and ref and alt and ref[0] == alt[0] and (len(ref) == 1 or len(alt) == 1):
                delta["indels"] = 1
                kind = "ins" if len(ref) == 1 else "del"
                if indel_flag:
                    delta["known_indels"] = 1
                    delta["db_" + kind] = 1
                else:
                    delta["novel_" + kind] = 1
            else:
                delta["complex"] = 1
                delta["known_complex"] = int(indel_flag)
        if n + 1 > 2 and t == 1:
            delta["multi"] = 1
            delta["known_multi"] = int(snp_flag)
    elif t == 1:
        delta["filtered_snps"] = 1
    elif t == 2:
        delta["filtered_indels"] = 1
    for target in [summary] + [per[i] for i in carriers]:
        for k, v in delta.items():
            target[k] += v


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def g(x):
    return "%g" % x


def ratio(a, b):
    return a / b if b > 0 else 0.0


def row(c):
    pct = f32(f32(c["known"]) / f32(c["snps"])) if c["snps"] > 0 else 0.0
    pct_indels = f32(c["known_indels"] / c["indels"]) if c["indels"] > 0 else 0.0
    bias = ratio(c["ref_depth"], c["ref_depth"] + c["alt_depth"])
    values = [c["snps"], c["known"], c["snps"] - c["known"], c["filtered_snps"], g(pct),
              g(ratio(c["db_ti"], c["db_tv"])), g(ratio(c["novel_ti"], c["novel_tv"])), c["indels"],
              c["indels"] - c["known_indels"], c["filtered_indels"], g(pct_indels), c["known_indels"],
              g(ratio(c["db_ins"], c["db_del"])), g(ratio(c["novel_ins"], c["novel_del"])), c["multi"],
              c["known_multi"], c["complex"], c["known_complex"], g(bias), c["singletons"]]
    return "\t".join(str(v) for v in values)


TITLE = ("TOTAL_SNPS\tNUM_IN_DB_SNP\tNOVEL_SNPS\tFILTERED_SNPS\tPCT_DBSNP\tDBSNP_TITV\tNOVEL_TITV\tTOTAL_INDELS\t"
         "NOVEL_INDELS\tFILTERED_INDELS\tPCT_DBSNP_INDELS\tNUM_IN_DB_SNP_INDELS\tDBSNP_INS_DEL_RATIO\t"
         "NOVEL_INS_DEL_RATIO\tTOTAL_MULTIALLELIC_SNPS\tNUM_IN_DB_SNP_MULTIALLELIC\tTOTAL_COMPLEX_INDELS\t"
         "NUM_IN_DB_SNP_COMPLEX_INDELS\tSNP_REFERENCE_BIAS\tNUM_SINGLETONS")
print(TITLE)
print(row(summary))
print()
print("SAMPLE_ALIAS\tHET_HOMVAR_RATIO\t" + TITLE)
for s, c in zip(samples, per):
    print("%s\t%s\t%s" % (s, g(ratio(c["het"], c["homvar"])), row(c)))
print()
