#!/usr/bin/env python3
"""Seeded simulator of UMI-tagged read families for the UMI consensus tests
and benchmark.

Molecules are fragments of 200 to 500 bases around panel targets. Each one
is copied through a PCR genealogy of 8 cycles (substitutions and homopolymer
indels at given rates per base and cycle); 1 to 12 copies are read as 2x150
pairs with quality-driven sequencing errors (80% Q37, 20% Q20). Each
molecule carries a UMI of two 4-base halves (XXXX-YYYY), read with errors at
a given rate per base; a few sites carry low-fraction variants. With
--duplex the two strands of a molecule are both read: UMIs end in "-0" and
"-1", and strand 1 has read 1 and read 2 swapped.

Usage:
  simulate_umi.py fastq --ref REF.fa --contig C --out DIR [--targets 40]
                  [--molecules 2000] [--duplex] [--seed 57]
      DIR/r1.fq, DIR/r2.fq with "RX:Z:... MI:Z:..." comments (for bwa -C),
      DIR/targets.bed, DIR/truth.tsv, DIR/variants.bed, DIR/rates.txt.
  simulate_umi.py fixture --out DIR [--reads 300] [--umi-error 0.01] [--seed 57]
      DIR/ref.fa(.fai), DIR/reads.bam(.bai) written directly with pysam
      (alignments known from the simulation), and the same truth files.

Read names are m<molecule>_s<strand>_c<copy>: the truth of every read is in
its name. truth.tsv lists per read: name, true UMI, observed UMI, number of
UMI errors. variants.bed lists the planted variant sites (0-based).
"""
import argparse
import os
import sys

import numpy as np

COMP = str.maketrans("ACGTN", "TGCAN")
BASES = np.array(list("ACGT"))


def revcomp(s):
    return s.translate(COMP)[::-1]


class Sim:
    def __init__(self, args, ref):
        self.a = args
        self.ref = ref
        self.rng = np.random.default_rng(args.seed)

    def umi_pair(self, taken):
        # UMIs of the molecules at one position at least 3 bases apart, so
        # one error is never ambiguous.
        for _ in range(10000):
            u = "".join(self.rng.choice(BASES, 8))
            if all(sum(x != y for x, y in zip(u, t)) >= 3 for t in taken):
                taken.append(u)
                return u[:4] + "-" + u[4:]
        raise SystemExit("cannot place UMIs 3 bases apart")

    def pcr(self, frag_len, n_reads):
        """Copies as tuples of mutations (offset, kind, base): kind 0
        substitution, 1 insertion of the base at offset, 2 deletion."""
        a = self.a
        copies = [()]
        for _ in range(8):
            dup = self.rng.random(len(copies)) < 0.8
            nd = int(dup.sum())
            subs = self.rng.poisson(a.sub_rate * frag_len, nd)
            indels = self.rng.poisson(a.indel_rate * frag_len, nd)
            new = []
            k = 0
            for c, d in zip(copies, dup):
                if d:
                    if subs[k] or indels[k]:
                        muts = list(c)
                        for _ in range(subs[k]):
                            muts.append((int(self.rng.integers(frag_len)), 0, str(self.rng.choice(BASES))))
                        for _ in range(indels[k]):
                            muts.append((int(self.rng.integers(frag_len)), 1 + int(self.rng.integers(2)), None))
                        new.append(tuple(muts))
                    else:
                        new.append(c)
                    k += 1
                new.append(c)
            copies = new
        idx = self.rng.choice(len(copies), size=min(n_reads, len(copies)), replace=False)
        return [copies[i] for i in idx]

    def build(self, start, frag, muts, variants):
        """Bases of one copy with the reference position of each base (None
        for inserted bases)."""
        seq = list(frag)
        pos = list(range(start, start + len(frag)))
        for p, alt in variants:
            if start <= p < start + len(frag):
                seq[p - start] = alt
        # Homopolymer indels: the base at the offset is doubled or dropped.
        for off, kind, base in sorted(muts, key=lambda m: -m[0]):
            if off >= len(seq):
                continue
            if kind == 0:
                seq[off] = base
            elif kind == 1:
                seq.insert(off, seq[off])
                pos.insert(off, None)
            else:
                del seq[off]
                del pos[off]
        return "".join(seq), pos

    def sequence(self, bases):
        q = np.where(self.rng.random(len(bases)) < 0.8, 37, 20)
        err = self.rng.random(len(bases)) < 10.0 ** (-q / 10.0)
        out = list(bases)
        for i in np.nonzero(err)[0]:
            out[i] = str(self.rng.choice([b for b in "ACGT" if b != out[i]]))
        return "".join(out), q

    def umi_read(self, umi):
        out = list(umi)
        n = 0
        for i, c in enumerate(out):
            if c != "-" and self.rng.random() < self.a.umi_error:
                out[i] = str(self.rng.choice([b for b in "ACGT" if b != c]))
                n += 1
        return "".join(out), n

    def run(self, targets, molecules_per_target):
        """Yields (name, mol, strand, r1, r2, umi_true, umi_seen, nerr) with
        r = (bases, quals, refpos list, reverse)."""
        taken = {}
        mol = 0
        RL = 150
        self.variants = []
        for t0, t1 in targets:
            centre = (t0 + t1) // 2
            for p in self.rng.choice(np.arange(t0, t1), size=2, replace=False):
                self.variants.append((int(p), None))
            site_alt = {}
            for p, _ in self.variants[-2:]:
                site_alt[p] = str(self.rng.choice([b for b in "ACGT" if b != self.ref[p]]))
            for _ in range(molecules_per_target):
                flen = int(self.rng.integers(200, 501))
                start = int(centre - self.rng.integers(50, flen - 50))
                start = max(0, min(start, len(self.ref) - flen))
                frag = self.ref[start:start + flen]
                if "N" in frag:
                    continue
                # 5% of molecules carry each planted variant.
                var = [(p, a) for p, a in site_alt.items() if self.rng.random() < 0.05]
                umi = self.umi_pair(taken.setdefault(start, []))
                n_reads = int(self.rng.integers(1, 13))
                strands = (0, 1) if self.a.duplex else (0,)
                for s in strands:
                    for ci, muts in enumerate(self.pcr(flen, n_reads)):
                        seq, pos = self.build(start, frag, muts, var)
                        if len(seq) < RL:
                            continue
                        b1, q1 = self.sequence(seq[:RL])
                        b2, q2 = self.sequence(revcomp(seq[-RL:]))
                        r1 = (b1, q1, pos[:RL], False)
                        r2 = (revcomp(b2), q2[::-1], pos[-RL:], True)
                        if s == 1:
                            r1, r2 = r2, r1
                        true_umi = umi + ("-%d" % s if self.a.duplex else "")
                        seen, nerr = self.umi_read(umi)
                        seen += "-%d" % s if self.a.duplex else ""
                        yield ("m%d_s%d_c%d" % (mol, s, ci), mol, s, r1, r2, true_umi, seen, nerr)
                mol += 1


def cigar_of(pos):
    """Cigar tuples and start of a read from the reference position of each
    base (None: inserted)."""
    ops = []
    prev = None
    start = next(p for p in pos if p is not None)
    for p in pos:
        if p is None:
            op = 1
        else:
            if prev is not None and p > prev + 1:
                ops.append([2, p - prev - 1])
            op = 0
            prev = p
        if ops and ops[-1][0] == op:
            ops[-1][1] += 1
        else:
            ops.append([op, 1])
    # An insertion at either end is a soft clip.
    if ops[0][0] == 1:
        ops[0][0] = 4
    if ops[-1][0] == 1:
        ops[-1][0] = 4
    return [tuple(o) for o in ops], start


def write_truth(out, sim, rows, targets):
    with open(os.path.join(out, "truth.tsv"), "w") as f:
        f.write("name\ttrue_umi\tseen_umi\tumi_errors\n")
        for name, t, s, n in rows:
            f.write("%s\t%s\t%s\t%d\n" % (name, t, s, n))
    with open(os.path.join(out, "variants.bed"), "w") as f:
        for p, _ in sim.variants:
            f.write("%s\t%d\t%d\n" % (sim.contig, p, p + 1))
    with open(os.path.join(out, "targets.bed"), "w") as f:
        for t0, t1 in targets:
            f.write("%s\t%d\t%d\n" % (sim.contig, t0, t1))
    with open(os.path.join(out, "rates.txt"), "w") as f:
        f.write("substitution_per_base_cycle\t%g\nindel_per_base_cycle\t%g\numi_error_per_base\t%g\n"
                "pcr_cycles\t8\nquality_mix\t0.8xQ37,0.2xQ20\n" % (sim.a.sub_rate, sim.a.indel_rate, sim.a.umi_error))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["fastq", "fixture"])
    ap.add_argument("--out", required=True)
    ap.add_argument("--ref")
    ap.add_argument("--contig")
    ap.add_argument("--targets", type=int, default=40)
    ap.add_argument("--molecules", type=int, default=None, help="per target (fastq 2000, fixture 1000)")
    ap.add_argument("--reads", type=int, default=300)
    ap.add_argument("--duplex", action="store_true")
    ap.add_argument("--seed", type=int, default=57)
    ap.add_argument("--sub-rate", type=float, default=1e-5)
    ap.add_argument("--indel-rate", type=float, default=2e-6)
    ap.add_argument("--umi-error", type=float, default=1e-3)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    if a.mode == "fixture":
        import pysam

        rng = np.random.default_rng(a.seed + 1)
        ref = "".join(rng.choice(BASES, 6000))
        contig = "chrU"
        with open(os.path.join(a.out, "ref.fa"), "w") as f:
            f.write(">%s\n" % contig)
            for i in range(0, len(ref), 60):
                f.write(ref[i:i + 60] + "\n")
        pysam.faidx(os.path.join(a.out, "ref.fa"))
        targets = [(1500, 1700), (3500, 3700)]
        sim = Sim(a, ref)
        sim.contig = contig
        sim.count = 0
        header = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": contig, "LN": len(ref)}],
                  "RG": [{"ID": "rg1", "SM": "s1", "LB": "lib1"}]}
        recs, rows = [], []
        for name, mol, s, r1, r2, tu, su, ne in sim.run(targets, a.molecules or 1000):
            if len(recs) >= a.reads:
                break
            pair = []
            for k, (b, q, pos, rev) in enumerate((r1, r2)):
                r = pysam.AlignedSegment()
                r.query_name = name
                r.query_sequence = b
                r.query_qualities = pysam.qualitystring_to_array("".join(chr(int(x) + 33) for x in q))
                cig, start = cigar_of(pos)
                r.cigartuples = cig
                r.reference_id = 0
                r.reference_start = start
                r.mapping_quality = 60
                r.flag = 1 | 2 | (64 if k == 0 else 128) | (16 if rev else 0)
                r.set_tag("RX", su)
                r.set_tag("MI", str(mol))
                r.set_tag("RG", "rg1")
                pair.append(r)
            for k in (0, 1):
                m = pair[1 - k]
                pair[k].next_reference_id = 0
                pair[k].next_reference_start = m.reference_start
                if m.is_reverse:
                    pair[k].flag |= 32
                pair[k].set_tag("MC", m.cigarstring)
            left = min(pair[0].reference_start, pair[1].reference_start)
            right = max(pair[0].reference_end, pair[1].reference_end)
            fwd = 0 if not pair[0].is_reverse else 1
            pair[fwd].template_length = right - left
            pair[1 - fwd].template_length = -(right - left)
            recs.extend(pair)
            rows.append((name, tu, su, ne))
            sim.count = len(recs)
        recs.sort(key=lambda r: (r.reference_start, r.query_name, r.flag))
        with pysam.AlignmentFile(os.path.join(a.out, "reads.bam"), "wb", header=header) as f:
            for r in recs:
                f.write(r)
        pysam.index(os.path.join(a.out, "reads.bam"))
        write_truth(a.out, sim, rows, targets)
        return 0
    # FASTQ mode: a panel over the reference contig.
    import pysam

    fa = pysam.FastaFile(a.ref)
    contig = a.contig or fa.references[0]
    ref = fa.fetch(contig).upper()
    rng = np.random.default_rng(a.seed + 2)
    targets = []
    while len(targets) < a.targets:
        c = int(rng.integers(2000, len(ref) - 2000))
        if "N" in ref[c - 600:c + 800] or any(abs(c - t0) < 2000 for t0, _ in targets):
            continue
        targets.append((c, c + 200))
    targets.sort()
    sim = Sim(a, ref)
    sim.contig = contig
    sim.count = 0
    rows = []
    with open(os.path.join(a.out, "r1.fq"), "w") as f1, open(os.path.join(a.out, "r2.fq"), "w") as f2:
        for name, mol, s, r1, r2, tu, su, ne in sim.run(targets, a.molecules or 2000):
            for f, (b, q, pos, rev) in ((f1, r1), (f2, r2)):
                if rev:
                    b, q = revcomp(b), q[::-1]
                f.write("@%s\tRX:Z:%s\tMI:Z:%d\n%s\n+\n%s\n" % (name, su, mol, b, "".join(chr(int(x) + 33) for x in q)))
            rows.append((name, tu, su, ne))
    write_truth(a.out, sim, rows, targets)
    return 0


if __name__ == "__main__":
    sys.exit(main())
