#!/usr/bin/env python3
"""Writes a sorted SAM file of random records for CRAM round trips.

    random_sam.py SEED COUNT ref.fa.fai > out.sam

Records carry random CIGARs (M, =, X, I, D, N, S, H, P), bases with
ambiguity codes, missing sequences or qualities now and then, optional
fields of every type CRAM stores, and mates placed close together so that
pairs fall on both sides of slice boundaries.
"""
import random
import sys


def main():
    seed, count, fai = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)
    contigs = [(l.split("\t")[0], int(l.split("\t")[1])) for l in open(fai)]
    contigs = [c for c in contigs if c[1] > 5000][:3]
    print("@HD\tVN:1.6\tSO:coordinate")
    for name, length in contigs:
        print(f"@SQ\tSN:{name}\tLN:{length}")
    print("@RG\tID:g1\tSM:s1")
    recs = []
    bases = "ACGT" * 6 + "NRYKMSWBDHV="
    for i in range(count):
        tid = rng.randrange(len(contigs))
        name, length = contigs[tid]
        ops, qlen, rlen = [], 0, 0
        if rng.random() < 0.2:
            ops.append((rng.randint(1, 5), "H"))
        if rng.random() < 0.3:
            n = rng.randint(1, 20)
            ops.append((n, "S"))
            qlen += n
        for _ in range(rng.randint(1, 4)):
            op = rng.choice("MMMM=XIDNP")
            n = rng.randint(1, 40)
            if op in "DN" and (not ops or ops[-1][1] in "HS"):
                op = "M"
            ops.append((n, op))
            if op in "M=XI":
                qlen += n
            if op in "M=XDN":
                rlen += n
        if not any(o in "M=X" for _, o in ops):
            ops.append((10, "M"))
            qlen += 10
            rlen += 10
        if rng.random() < 0.3:
            n = rng.randint(1, 20)
            ops.append((n, "S"))
            qlen += n
        pos = rng.randint(1, length - 200)
        flag = 0
        if rng.random() < 0.5:
            flag |= 0x10
        seq = "".join(rng.choice(bases) for _ in range(qlen))
        qual = "".join(chr(33 + rng.randint(2, 40)) for _ in range(qlen))
        if rng.random() < 0.05:
            seq, qual = "*", "*"
        elif rng.random() < 0.05:
            qual = "*"
        tags = [f"RG:Z:g1", f"XA:A:{rng.choice('xyz')}", f"Xc:i:{rng.randint(-128, 127)}",
                f"Xs:i:{rng.randint(-32768, 32767)}", f"Xi:i:{rng.randint(-2**31, 2**31 - 1)}",
                f"XI:i:{rng.randint(2**31, 2**32 - 1)}", f"Xf:f:{rng.uniform(-5, 5):.3f}",
                f"XZ:Z:{'z' * rng.randint(0, 300)}", f"XH:H:{''.join(rng.choice('0123456789AB') for _ in range(6))}"]
        sub = rng.choice("cCsSiIf")
        vals = [str(rng.randint(0, 100)) if sub not in "f" else f"{rng.uniform(0, 1):.2f}" for _ in range(rng.randint(0, 5))]
        tags.append(f"XB:B:{sub}" + "".join("," + v for v in vals))
        if qlen and seq != "*" and rng.random() < 0.3:
            tags.append("OQ:Z:" + "".join(chr(33 + rng.randint(2, 40)) for _ in range(qlen)))
        if rng.random() < 0.2:
            tags.append("FZ:B:S," + ",".join(str(rng.randint(0, 500)) for _ in range(4)))
        rng.shuffle(tags)
        cigar = "".join(f"{n}{o}" for n, o in ops)
        recs.append([f"r{i}", flag, name, pos, rng.randint(0, 60), cigar, "*", 0, 0, seq, qual, tags, tid, rlen])
    # Pair about half of the records with a mate close by.
    rng.shuffle(recs)
    for a, b in zip(recs[0::4], recs[1::4]):
        if a[12] != b[12]:
            continue
        b[0] = a[0]
        b[3] = min(a[3] + rng.randint(0, 300), dict(contigs)[a[2]] - 200)
        a[1] |= 0x41
        b[1] |= 0x81
        for x, y in ((a, b), (b, a)):
            x[6], x[7] = "=", y[3]
            if y[1] & 0x10:
                x[1] |= 0x20
        lo, hi = min(a[3], b[3]), max(a[3] + a[13], b[3] + b[13])
        a[8] = hi - lo if a[3] <= b[3] else -(hi - lo)
        b[8] = -a[8]
    recs.sort(key=lambda r: (r[12], r[3]))
    for r in recs:
        print("\t".join(str(v) for v in r[:11] + ["\t".join(r[11])]))


if __name__ == "__main__":
    main()
