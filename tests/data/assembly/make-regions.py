#!/usr/bin/env python3
"""Simulated assembly regions: windows of the example reference with two
haplotypes each, carrying planted variants; reads simulated from the
haplotypes with dwgsim and aligned to the reference with bwa mem.

usage: make-regions.py REF.fa OUTDIR

Writes OUTDIR/ref.fa (+ .fai and bwa index), OUTDIR/reads.bam (+ .bai) and
OUTDIR/truth.tsv with one line per window:

    name  contig:start-end  hap1-bases  hap2-bases  variants

where the bases cover exactly the window and variants lists
"hap:pos:ref:alt" (1-based, VCF style with the anchor base for indels)
separated by ";" ("." for none). Everything is seeded: the same reference
gives the same files.
"""
import os
import re
import subprocess
import sys

FLANK = 350  # reference on either side of a window, so reads cover it fully
DEPTH = 15   # per haplotype
READ_LEN = 100


def read_fasta(path):
    name, seq = None, []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                if name is not None:
                    break
                name = line[1:].split()[0]
            elif line:
                seq.append(line.upper())
    return name, "".join(seq)


def alt_base(b):
    return {"A": "C", "C": "G", "G": "T", "T": "A"}[b]


def find(pattern, ref, lo, taken):
    """First match of the pattern at or after lo whose window is free."""
    for m in re.finditer(pattern, ref[lo:]):
        p = lo + m.start()
        if all(abs(p - t) > 3000 for t in taken) and "N" not in ref[p - 1000:p + 1000]:
            return p, m
    raise SystemExit("make-regions: no site for " + pattern)


def repeated_10mer(ref, lo, taken):
    for p in range(lo, len(ref) - 2000, 50):
        if any(abs(p - t) <= 3000 for t in taken) or "N" in ref[p - 1000:p + 1000]:
            continue
        seen = {}
        for i in range(p, p + 300):
            k = ref[i:i + 10]
            if k in seen and i - seen[k] > 40:
                return seen[k]
            seen.setdefault(k, i)
    raise SystemExit("make-regions: no repeated 10-mer")


def main():
    ref_path, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    contig, ref = read_fasta(ref_path)

    # Each window: (name, centre, length, [(hap set, offset from centre,
    # ref bases, alt bases)]). Offsets are chosen so that indels sit where
    # their context asks for them.
    taken = []
    windows = []

    def plain_site(i):
        p = 4000
        while any(abs(p - t) <= 3000 for t in taken) or "N" in ref[p - 1000:p + 1000]:
            p += 500
        taken.append(p)
        return p

    def add(name, centre, length, variants):
        windows.append((name, centre, length, variants))

    p, m = find(r"(?<=[CGT])AAAAAAAA(?=[CGT])|(?<=[ACT])GGGGGGGG(?=[ACT])|(?<=[ACG])TTTTTTTT(?=[ACG])"
                r"|(?<=[AGT])CCCCCCCC(?=[AGT])", ref, 2000, taken)
    taken.append(p)
    anchor = p - 1
    add("homopolymer_ins1", anchor, 400, [("1", 0, ref[anchor], ref[anchor] + ref[p])])

    p, m = find(r"(AC){5,}", ref, 2000, taken)
    taken.append(p)
    anchor = p - 1
    add("acn_ins", anchor, 400, [("1", 0, ref[anchor], ref[anchor] + "AC")])
    p, m = find(r"(AC){5,}", ref, p + 3001, taken)
    taken.append(p)
    anchor = p - 1
    add("acn_del", anchor, 400, [("1", 0, ref[anchor:anchor + 3], ref[anchor])])

    p = repeated_10mer(ref, 2000, taken)
    taken.append(p)
    c = p + 150
    add("repeated_10mer", c, 400, [("1", 0, ref[c], alt_base(ref[c]))])

    c = plain_site(0)
    add("het_snp", c, 400, [("1", 0, ref[c], alt_base(ref[c]))])
    c = plain_site(1)
    add("hom_snp", c, 350, [("12", 0, ref[c], alt_base(ref[c]))])
    c = plain_site(2)
    add("snps_cis", c, 450, [("1", 0, ref[c], alt_base(ref[c])), ("1", 20, ref[c + 20], alt_base(ref[c + 20]))])
    c = plain_site(3)
    add("snps_trans", c, 450, [("1", 0, ref[c], alt_base(ref[c])), ("2", 20, ref[c + 20], alt_base(ref[c + 20]))])
    c = plain_site(4)
    add("del3", c, 400, [("1", 0, ref[c:c + 4], ref[c])])
    c = plain_site(5)
    add("ins10", c, 500, [("1", 0, ref[c], ref[c] + "GATTACAGTC")])
    c = plain_site(6)
    add("del30", c, 600, [("1", 0, ref[c:c + 31], ref[c])])
    c = plain_site(7)
    add("no_variant", c, 300, [])
    c = plain_site(8)
    add("ins40", c, 600, [("1", 0, ref[c], ref[c] + "ACGTTGCAAGCTTCGATCCGATAGGCTAACGTTAGCCATG")])
    c = plain_site(9)
    add("hom_del3", c, 400, [("12", 0, ref[c:c + 4], ref[c])])

    fasta = os.path.join(out, "ref.fa")
    with open(fasta, "w") as f:
        f.write(">%s\n" % contig)
        for i in range(0, len(ref), 60):
            f.write(ref[i:i + 60] + "\n")
    subprocess.run(["samtools", "faidx", fasta], check=True)
    subprocess.run(["bwa", "index", fasta], check=True, capture_output=True)

    r1_all, r2_all = [], []
    truth = []
    for wi, (name, centre, length, variants) in enumerate(windows):
        ws = centre - length // 2
        we = ws + length
        haps = []
        for h in "12":
            lo = ws - FLANK
            seq = ref[lo:centre]
            pos = centre
            for hs, off, rb, ab in sorted(variants, key=lambda v: v[1]):
                if h not in hs:
                    continue
                vpos = centre + off
                seq += ref[pos:vpos] + ab
                pos = vpos + len(rb)
            seq += ref[pos:we + FLANK]
            haps.append(seq)
        window_haps = []
        for hi, seq in enumerate(haps):
            delta = sum(len(ab) - len(rb) for hs, _, rb, ab in variants if str(hi + 1) in hs)
            window_haps.append(seq[FLANK:len(seq) - FLANK])
            assert len(window_haps[-1]) == length + delta
            hap_fa = os.path.join(out, "%s_h%d.fa" % (name, hi + 1))
            with open(hap_fa, "w") as f:
                f.write(">%s_h%d\n%s\n" % (name, hi + 1, seq))
            pairs = DEPTH * len(seq) // (2 * READ_LEN)
            prefix = os.path.join(out, "%s_h%d" % (name, hi + 1))
            subprocess.run(["dwgsim", "-H", "-z", str(11 + 2 * wi + hi), "-N", str(pairs), "-1", str(READ_LEN),
                            "-2", str(READ_LEN), "-d", "300", "-s", "30", "-e", "0.005", "-E", "0.005", "-r", "0",
                            "-R", "0", "-y", "0", "-o", "1", hap_fa, prefix],
                           check=True, capture_output=True)
            r1_all.append(prefix + ".bwa.read1.fastq")
            r2_all.append(prefix + ".bwa.read2.fastq")
        vtext = ";".join("%s:%d:%s:%s" % (hs, centre + off + 1, rb, ab) for hs, off, rb, ab in variants) or "."
        truth.append("%s\t%s:%d-%d\t%s\t%s\t%s\n" % (name, contig, ws + 1, we, window_haps[0], window_haps[1],
                                                     vtext))

    for files, merged in ((r1_all, "r1.fq"), (r2_all, "r2.fq")):
        with open(os.path.join(out, merged), "w") as o:
            for fn in files:
                if not os.path.exists(fn) and os.path.exists(fn + ".gz"):
                    fn += ".gz"
                    import gzip
                    with gzip.open(fn, "rt") as i:
                        o.write(i.read())
                else:
                    with open(fn) as i:
                        o.write(i.read())
    sam = os.path.join(out, "reads.sam")
    with open(sam, "w") as f:
        subprocess.run(["bwa", "mem", "-t", "1", "-R", "@RG\\tID:sim\\tSM:sim", fasta, os.path.join(out, "r1.fq"),
                        os.path.join(out, "r2.fq")], check=True, stdout=f, stderr=subprocess.DEVNULL)
    bam = os.path.join(out, "reads.bam")
    subprocess.run(["samtools", "sort", "-o", bam, sam], check=True, capture_output=True)
    subprocess.run(["samtools", "index", bam], check=True)
    with open(os.path.join(out, "truth.tsv"), "w") as f:
        f.writelines(truth)


if __name__ == "__main__":
    main()
