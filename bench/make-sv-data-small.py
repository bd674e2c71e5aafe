#!/usr/bin/env python3
"""Plants somatic SNVs and short indels into a copy of the tumor genome of make-sv-data.sh.

Usage: make-sv-data-small.py REF.fa GERMLINE.vcf SOMATIC.vcf TUMOR.fasta OUT.fasta TRUTH.vcf

Sites: one try per 20 kb of every contig but "20_cp", more than 2 kb from every breakpoint and
outside the extent of every germline and somatic SV (their sequence is the reference's there),
with a 61-base reference context of plain bases that occurs exactly once in the tumor genome
(either strand); 60% SNVs, 20% deletions and 20% insertions of 1 to 6 bases. TRUTH.vcf lists them
on reference coordinates (INFO TYPE=SNV or INDEL), sorted. Seeded: the same files every run.
"""
import random
import sys

ref_path, germ_path, som_path, tumor_path, out_path, truth_path = sys.argv[1:7]
rng = random.Random(68)


def fasta(path):
    seqs, name, parts = {}, None, []
    for line in open(path):
        if line.startswith(">"):
            if name is not None:
                seqs[name] = "".join(parts)
            name, parts = line[1:].split()[0], []
        else:
            parts.append(line.strip().upper())
    if name is not None:
        seqs[name] = "".join(parts)
    return seqs


def comp(s):
    return s[::-1].translate(str.maketrans("ACGT", "TGCA"))


ref = fasta(ref_path)
tumor = fasta(tumor_path)
blocked = {}
for path in (germ_path, som_path):
    for line in open(path):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        info = dict(kv.split("=", 1) for kv in f[7].split(";") if "=" in kv)
        c, p = f[0], int(f[1])
        c2, e = info.get("CHR2", c), int(info.get("END", p))
        blocked.setdefault(c, []).append((p - 2000, p + 2000))
        blocked.setdefault(c2, []).append((e - 2000, e + 2000))
        if c2 == c and e > p:
            blocked[c].append((p - 2000, e + 2000))

sites = []
for c, s in ref.items():
    if c == "20_cp":
        continue
    for start in range(10000, len(s) - 10000, 20000):
        p = start + rng.randrange(5000)  # 0-based
        if any(a <= p <= b for a, b in blocked.get(c, [])):
            continue
        ctx = s[p - 30:p + 31]
        if set(ctx) - set("ACGT"):
            continue
        if sum(seq.count(ctx) + seq.count(comp(ctx)) for seq in tumor.values()) != 1:
            continue
        kind = rng.random()
        if kind < 0.6:
            alt = rng.choice([b for b in "ACGT" if b != s[p]])
            sites.append((c, p, s[p], alt, "SNV", ctx))
        elif kind < 0.8:
            n = rng.randint(1, 6)
            sites.append((c, p, s[p:p + n + 1], s[p], "INDEL", ctx))
        else:
            n = rng.randint(1, 6)
            sites.append((c, p, s[p], s[p] + "".join(rng.choice("ACGT") for _ in range(n)), "INDEL", ctx))

# Each site changes its context inside the tumor genome: the context's copy there (on whichever
# strand) becomes the context with REF replaced by ALT.
for c, p, r, a, kind, ctx in sites:
    new = ctx[:30] + a + ctx[30 + len(r):]
    for t, seq in tumor.items():
        i = seq.find(ctx)
        if i >= 0:
            tumor[t] = seq[:i] + new + seq[i + len(ctx):]
            break
        i = seq.find(comp(ctx))
        if i >= 0:
            tumor[t] = seq[:i] + comp(new) + seq[i + len(ctx):]
            break

with open(out_path, "w") as f:
    for t, seq in tumor.items():
        f.write(">%s\n" % t)
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")
with open(truth_path, "w") as f:
    f.write("##fileformat=VCFv4.2\n")
    for c, s in ref.items():
        f.write("##contig=<ID=%s,length=%d>\n" % (c, len(s)))
    f.write('##INFO=<ID=TYPE,Number=1,Type=String,Description="SNV or INDEL">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    order = {c: k for k, c in enumerate(ref)}
    for c, p, r, a, kind, ctx in sorted(sites, key=lambda x: (order[x[0]], x[1])):
        f.write("%s\t%d\t.\t%s\t%s\t.\tPASS\tTYPE=%s\n" % (c, p + 1, r, a, kind))
print("make-sv-data-small: %d small variants planted" % len(sites), file=sys.stderr)
