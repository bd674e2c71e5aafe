#!/usr/bin/env python3
"""Plants repeat length changes for bench/make-str-data.sh.

    make-str-data.py REF.fa OUTDIR COUNT SEED

Picks COUNT exact short tandem repeats of REF (units of 1 or 2 bases, 6 to 40
copies, found as the callers scan: the shortest unit wins, letters ACGT only,
at least 300 bases from each other and from the contig ends) and, for the
samples A and B, changes each by 1 to 3 units on one haplotype, on both alike
or on both differently. Writes OUTDIR/repeats.bed (the picked repeats),
OUTDIR/{A,B}.hap{1,2}.fa and OUTDIR/{A,B}.truth.vcf (unsorted ALTs kept as
made; the shell script normalises them).
"""
import random
import sys


def read_fasta(path):
    name, seq = None, []
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                if name is not None:
                    break
                name = line[1:].split()[0]
            else:
                seq.append(line.strip().upper())
    return name, "".join(seq)


def scan(seq, max_unit=2, min_count=4):
    """Repeats as (first base, unit, copies), the shortest unit first."""
    out, p, n = [], 1, len(seq)
    while p < n:
        nxt = p + 1
        for L in (1, 2)[:max_unit]:
            unit = seq[p:p + L]
            if len(unit) < L or "N" in unit:
                continue
            j = 1
            while seq[p + j * L:p + (j + 1) * L] == unit:
                j += 1
            if j >= min_count:
                out.append((p, unit, j))
                nxt = max(p + 1, p + L * (j - 1))
                break
        p = nxt
    return out


def main():
    ref_path, outdir, count, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    contig, seq = read_fasta(ref_path)
    rng = random.Random(seed)
    every = scan(seq)
    candidates = [r for r in every
                  if 6 <= r[2] <= 40 and set(r[1]) <= set("ACGT") and 300 <= r[0] < len(seq) - 300
                  and set(seq[r[0] - 300:r[0] + 300 + len(r[1]) * r[2]]) <= set("ACGT")]
    rng.shuffle(candidates)
    picked, taken = [], []
    for r in candidates:
        lo, hi = r[0] - 300, r[0] + len(r[1]) * r[2] + 300
        if any(lo < t_hi and t_lo < hi for t_lo, t_hi in taken):
            continue
        picked.append(r)
        taken.append((lo, hi))
        if len(picked) == count:
            break
    picked.sort()
    with open(f"{outdir}/repeats.bed", "w") as bed:
        for first, unit, n in picked:
            bed.write(f"{contig}\t{first}\t{first + len(unit) * n}\t{unit}\t{n}\n")
    for sample in ("A", "B"):
        haps = [list(seq), list(seq)]
        records = []
        for first, unit, n in reversed(picked):
            kind = rng.random()
            d1 = rng.choice([-3, -2, -1, 1, 2, 3])
            d1 = max(d1, 1 - n)
            if kind < 0.5:
                deltas = [d1, 0] if rng.random() < 0.5 else [0, d1]
            elif kind < 0.85:
                deltas = [d1, d1]
            else:
                d2 = d1
                while d2 == d1:
                    d2 = max(rng.choice([-3, -2, -1, 1, 2, 3]), 1 - n)
                deltas = [d1, d2]
            R = len(unit) * n
            ref_allele = seq[first - 1:first + R]
            alts, gt = [], []
            for h, d in enumerate(deltas):
                if d == 0:
                    gt.append("0")
                    continue
                alt = seq[first - 1] + unit * (n + d)
                haps[h][first:first + R] = list(unit * (n + d))
                if alt not in alts:
                    alts.append(alt)
                gt.append(str(alts.index(alt) + 1))
            records.append((first, ref_allele, ",".join(alts), "/".join(sorted(gt))))
        for h in range(2):
            with open(f"{outdir}/{sample}.hap{h + 1}.fa", "w") as fa:
                text = "".join(haps[h])
                fa.write(f">{contig}\n")
                for i in range(0, len(text), 60):
                    fa.write(text[i:i + 60] + "\n")
        with open(f"{outdir}/{sample}.truth.vcf", "w") as vcf:
            vcf.write("##fileformat=VCFv4.2\n")
            vcf.write(f"##contig=<ID={contig},length={len(seq)}>\n")
            vcf.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
            vcf.write(f"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t{sample}\n")
            for first, ref_allele, alt, gt in sorted(records):
                vcf.write(f"{contig}\t{first}\t.\t{ref_allele}\t{alt}\t.\tPASS\t.\tGT\t{gt}\n")
    print(f"{len(picked)} repeats planted of {len(candidates)} candidates")


if __name__ == "__main__":
    main()
