#!/usr/bin/env python3
"""Random small call sets for the VariantEvaluator comparison with
vareval_reference.py.

Usage: vareval_random_pairs.py OUTDIR COUNT SEED [RECORDS [SCALE]]

RECORDS (default 40) bounds the records per file; SCALE (default 1)
multiplies the contig lengths.

Writes OUTDIR/ref.fa (two short contigs), then per case k an evaluation and
a comparison VCF (sometimes a second evaluation track, a dbSNP track, a
second named comparison track and a --known), bgzip-compressed and indexed
with tabix, and two lists:
  OUTDIR/runs.txt   per case: the report path, a tab, the driver's algorithm
                    words (blank-separated, without the report)
  OUTDIR/jobs.txt   per case: the reference's job line (see
                    vareval_reference.py), writing report path + ".ref"
The records mix SNPs, MNPs, insertions, deletions, complex and symbolic
alleles, multi-allelic records, ALT "." and reference-equal alleles, lower
case, filters, 1 to 3 samples or none, missing, haploid and partial
genotypes, and genotypes that are not the first FORMAT key.
"""
import os
import random
import subprocess
import sys

CONTIGS = [("chr1", 300), ("chr2", 200)]
BASES = "ACGT"


def rand_seq(rng, n):
    return "".join(rng.choice(BASES) for _ in range(n))


def other(rng, b):
    return rng.choice([x for x in BASES if x != b.upper()])


def allele(rng, seq, pos, ref_len):
    """One alternate allele for a record whose REF is seq[pos:pos+ref_len]."""
    ref = seq[pos:pos + ref_len]
    kind = rng.random()
    if kind < 0.35:
        return other(rng, ref[0]) + ref[1:] if ref_len == 1 else other(rng, ref[0]) + ref[1:]
    if kind < 0.45:
        return "".join(other(rng, b) for b in ref) if ref_len >= 2 else other(rng, ref[0])
    if kind < 0.6:
        n = rng.choice([1, 1, 2, 3, 4, 10, 11, 12, 51])
        return ref[0] + rand_seq(rng, n) + ref[1:]
    if kind < 0.7:
        return ref[0] if ref_len > 1 else ref + rand_seq(rng, 2)
    if kind < 0.75:
        return rand_seq(rng, max(1, ref_len - 1)) + "T"
    if kind < 0.82:
        return rng.choice(["<DEL>", "<NON_REF>", "<*:DEL>", "<DUP>", "<*>"])
    if kind < 0.86:
        return ref
    if kind < 0.9:
        return "*"
    return other(rng, ref[0]).lower() + ref[1:]


def genotype(rng, nalt):
    r = rng.random()
    if r < 0.1:
        return rng.choice(["./.", ".|.", ".", "./1", "1", "0", ""])
    a, b = rng.randint(0, nalt), rng.randint(0, nalt)
    if r < 0.3:
        a = b = 0
    return "%d%s%d" % (a, rng.choice("/|"), b)


def record(rng, chrom, seq, pos, nsamples):
    ref_len = rng.choice([1, 1, 1, 1, 2, 3, 4, 12, 52])
    ref_len = min(ref_len, len(seq) - pos)
    ref = seq[pos:pos + ref_len]
    if rng.random() < 0.05:
        ref = ref.lower()
    if rng.random() < 0.08:
        alts = ["."]
    else:
        alts = [allele(rng, seq, pos, ref_len) for _ in range(rng.choice([1, 1, 1, 2, 3]))]
        if rng.random() < 0.05:
            alts.append(".")
    nalt = len(alts)
    filt = rng.choice(["PASS", "PASS", ".", "LowQual", "q10;s50"])
    info = "END=%d" % min(pos + 10, len(seq)) if any(a.startswith("<") for a in alts) and rng.random() < 0.5 else "."
    cols = [chrom, str(pos + 1), ".", ref, ",".join(alts), "50", filt, info]
    if nsamples > 0:
        fmt = rng.choice(["GT", "GT:DP", "GT:DP", "DP:GT", "GT:AD"])
        cols.append(fmt)
        for _ in range(nsamples):
            gt = genotype(rng, nalt)
            vals = {"GT": gt, "DP": str(rng.randint(0, 40)), "AD": "3,4"}
            cols.append(":".join(vals[k] for k in fmt.split(":")))
    return "\t".join(cols)


def write_vcf(rng, path, seqs, nsamples, nrec):
    lines = ["##fileformat=VCFv4.2"]
    for name, length in CONTIGS:
        lines.append("##contig=<ID=%s,length=%d>" % (name, length))
    for f in ("LowQual", "q10", "s50"):
        lines.append('##FILTER=<ID=%s,Description="%s">' % (f, f))
    lines.append('##INFO=<ID=END,Number=1,Type=Integer,Description="End">')
    lines.append('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">')
    lines.append('##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">')
    lines.append('##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Depths">')
    head = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"
    if nsamples > 0:
        head += "\tFORMAT\t" + "\t".join("S%d" % s for s in range(nsamples))
    lines.append(head)
    recs = []
    for _ in range(nrec):
        c = rng.randrange(len(CONTIGS))
        name, length = CONTIGS[c]
        # A few hot positions, so that tracks meet often.
        hot = [5, 17, 40, 41, 99, 150, 151, 180]
        pos = rng.choice(hot) * (length // 200) if rng.random() < 0.6 else rng.randrange(length - 1)
        recs.append((c, pos, record(rng, name, seqs[name], pos, nsamples)))
    recs.sort(key=lambda r: (r[0], r[1]))
    lines += [r[2] for r in recs]
    plain = path[:-3]
    with open(plain, "w") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run(["bgzip", "-f", plain], check=True)
    subprocess.run(["tabix", "-f", "-p", "vcf", path], check=True)


def main():
    global CONTIGS
    out, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    records = int(sys.argv[4]) if len(sys.argv) > 4 else 40
    scale = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    CONTIGS = [(name, length * scale) for name, length in CONTIGS]
    rng = random.Random(seed)
    seqs = {name: rand_seq(rng, length) for name, length in CONTIGS}
    with open(os.path.join(out, "ref.fa"), "w") as f:
        for name, _ in CONTIGS:
            seq = seqs[name]
            f.write(">%s\n" % name + "".join(seq[i:i + 60] + "\n" for i in range(0, len(seq), 60)))
    runs, jobs = [], []
    for k in range(count):
        words, job = [], []
        pending = ""
        evals, comps = {}, {}

        def track(kind, tag, name=None):
            nonlocal pending
            path = os.path.join(out, "c%d_%s.vcf.gz" % (k, tag))
            write_vcf(rng, path, seqs, rng.choice([0, 1, 1, 2, 3]), rng.randint(0, records))
            if name is not None:
                words.extend(["--name", name])
                pending = name
            if kind == "dbsnp":
                words.extend([rng.choice(["--dbsnp", "-d"]), path])
                comps["dbsnp"] = path
            else:
                words.extend(["--" + kind, path])
                (evals if kind == "eval" else comps)[pending or kind] = path
            return path

        track("eval", "e")
        track("comp", "c")
        extra = rng.random()
        if extra < 0.2:
            track("dbsnp", "d")
        elif extra < 0.3:
            track("comp", "c2", "truth2")
        elif extra < 0.4:
            track("eval", "e2", "calls2")
        known = []
        if rng.random() < 0.3:
            name = rng.choice(sorted(comps))
            value = name if rng.random() < 0.5 else comps[name]
            words.extend(["-k" if rng.random() < 0.5 else "--known", value])
            known = [n for n, p in comps.items() if n == value or p == value]
        elif "dbsnp" in comps:
            known = ["dbsnp"]
        report = os.path.join(out, "c%d.report.txt" % k)
        runs.append(report + "\t" + " ".join(words))
        job = [report + ".ref"] + ["eval:%s=%s" % kv for kv in evals.items()] + \
              ["comp:%s=%s" % kv for kv in comps.items()] + ["known:" + n for n in known]
        jobs.append("\t".join(job))
    with open(os.path.join(out, "runs.txt"), "w") as f:
        f.write("\n".join(runs) + "\n")
    with open(os.path.join(out, "jobs.txt"), "w") as f:
        f.write("\n".join(jobs) + "\n")


if __name__ == "__main__":
    main()
