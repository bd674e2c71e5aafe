#!/usr/bin/env python3
"""Seeded synthetic call set for variant recalibration tests and benchmarks.

Writes into OUTDIR:
  ref.fa (+ .fai)       two contigs of random bases
  calls.vcf.gz (+ .tbi) sites-only calls whose INFO annotations come from one
                        Gaussian cluster for true sites and another for false
                        sites; some values are missing
  train.vcf.gz (+ .tbi) half of the true sites (training and truth resource)
  heldout.vcf.gz        the other half of the true sites
  truth.vcf.gz (+ .tbi) every true site (known resource)
  annotations.txt       the annotation names, one a line

Usage: make_vqsr_synthetic.py OUTDIR [--sites N] [--dims D] [--seed S]
       [--missing P] [--indels P] [--spacing B]
       [--indel_absent NAME,... [--absent_share P]] [--false_sd_scale F]

--indel_absent names annotations that a share P (default 0.4) of the true
indels do not carry, as hom-alt calls have no rank sums; --false_sd_scale
narrows (F < 1) the cluster of the false sites.
"""
import argparse
import os
import subprocess

import numpy as np

NAMES = ["QD", "MQ", "FS", "SOR", "ReadPosRankSum", "MQRankSum", "BaseQRankSum", "DP"]
TRUE_MEAN = [20.0, 59.0, 2.0, 0.7, 0.1, 0.0, 0.2, 40.0]
FALSE_MEAN = [6.0, 45.0, 25.0, 3.0, -1.5, -2.5, -1.0, 25.0]
TRUE_SD = [4.0, 1.5, 2.0, 0.3, 0.8, 0.7, 0.8, 8.0]
FALSE_SD = [4.0, 8.0, 10.0, 1.0, 1.2, 1.5, 1.2, 12.0]
BASES = "ACGT"
TRANSITION = {"A": "G", "G": "A", "C": "T", "T": "C"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--sites", type=int, default=3000)
    ap.add_argument("--dims", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--missing", type=float, default=0.03)
    ap.add_argument("--indels", type=float, default=0.0)
    ap.add_argument("--false_share", type=float, default=0.3)
    ap.add_argument("--spacing", type=int, default=20)
    ap.add_argument("--indel_absent", default="")
    ap.add_argument("--absent_share", type=float, default=0.4)
    ap.add_argument("--false_sd_scale", type=float, default=1.0)
    a = ap.parse_args()
    rng = np.random.default_rng(a.seed)
    os.makedirs(a.outdir, exist_ok=True)
    d = a.dims
    names = NAMES[:d]
    indel_absent = set(x for x in a.indel_absent.split(",") if x)
    n = a.sites
    per_contig = [n // 2, n - n // 2]
    contig_len = [max(1000, c * a.spacing + 100) for c in per_contig]
    seqs = []
    with open(os.path.join(a.outdir, "ref.fa"), "w") as f:
        for i, length in enumerate(contig_len):
            s = "".join(rng.choice(list(BASES), size=length))
            seqs.append(s)
            f.write(">chr%d\n" % (i + 1))
            for k in range(0, length, 60):
                f.write(s[k:k + 60] + "\n")
    subprocess.run(["samtools", "faidx", os.path.join(a.outdir, "ref.fa")], check=True)
    head = ["##fileformat=VCFv4.2"]
    for i, length in enumerate(contig_len):
        head.append("##contig=<ID=chr%d,length=%d>" % (i + 1, length))
    info_head = head + ['##INFO=<ID=%s,Number=1,Type=Float,Description="%s">' % (x, x) for x in names]
    cols = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"
    calls, train, held, truth = [], [], [], []
    for ci, count in enumerate(per_contig):
        positions = np.sort(rng.choice(np.arange(10, contig_len[ci] - 20), size=count, replace=False))
        for p in positions:
            s = seqs[ci]
            ref = s[p - 1]
            is_true = rng.random() >= a.false_share
            indel = rng.random() < a.indels
            if indel:
                alt = ref + "".join(rng.choice(list(BASES), size=int(rng.integers(1, 4))))
            elif rng.random() < 0.67:
                alt = TRANSITION[ref]
            else:
                alt = rng.choice([b for b in BASES if b != ref and b != TRANSITION[ref]])
            mean = TRUE_MEAN if is_true else FALSE_MEAN
            sd = TRUE_SD if is_true else [v * a.false_sd_scale for v in FALSE_SD]
            vals = rng.normal(mean[:d], sd[:d])
            # Drawn only when asked for, so that other sets stay as they were.
            absent = indel_absent and indel and is_true and rng.random() < a.absent_share
            items = []
            for k, x in enumerate(names):
                if rng.random() < a.missing or (absent and x in indel_absent):
                    continue
                v = vals[k]
                if x == "MQ":
                    v = min(v, 60.0)
                if x in ("FS", "DP"):
                    v = max(v, 0.0)
                items.append("%s=%.3f" % (x, v))
            qual = "%.2f" % (max(vals[0], 0.1) * 10)
            chrom = "chr%d" % (ci + 1)
            line = "\t".join([chrom, str(p), ".", ref, alt, qual, ".", ";".join(items) or "."])
            calls.append(line)
            if is_true:
                site = "\t".join([chrom, str(p), ".", ref, alt, ".", "PASS", "."])
                truth.append(site)
                (train if rng.random() < 0.5 else held).append(site)

    def write(name, lines, header):
        path = os.path.join(a.outdir, name)
        with open(path[:-3], "w") as f:
            f.write("\n".join(header + [cols]) + "\n")
            for line in lines:
                f.write(line + "\n")
        subprocess.run(["bgzip", "-f", path[:-3]], check=True)
        subprocess.run(["tabix", "-f", "-p", "vcf", path], check=True)

    write("calls.vcf.gz", calls, info_head)
    write("train.vcf.gz", train, head)
    write("heldout.vcf.gz", held, head)
    write("truth.vcf.gz", truth, head)
    with open(os.path.join(a.outdir, "annotations.txt"), "w") as f:
        f.write("\n".join(names) + "\n")


if __name__ == "__main__":
    main()
