#!/usr/bin/python3
"""Recomputes the read-based annotations of a VCF from the reads of a BAM and
the reference, independently of the caller, and compares them at the printed
precision.

    check_annotations.py ref.fa reads.bam calls.vcf.gz

Reads are those a pileup caller uses at a site: a base aligned at the
position, none of the flags 0x4, 0x100, 0x200, 0x400, 0x800. A read supports
REF or the ALT by its base. Prints one line per mismatch and a summary
"checked N values"; exits 1 on any mismatch.
"""
import math
import sys

import pysam
from scipy.stats import fisher_exact, mannwhitneyu

SKIP_FLAGS = 0x4 | 0x100 | 0x200 | 0x400 | 0x800
ref_fa, bam_path, vcf_path = sys.argv[1:4]
fasta = pysam.FastaFile(ref_fa)
bam = pysam.AlignmentFile(bam_path)
vcf = pysam.VariantFile(vcf_path)
rg_sample = {rg["ID"]: rg["SM"] for rg in bam.header.to_dict().get("RG", [])}
samples = list(vcf.header.samples)

mismatches = []
checked = 0


def check(rec, key, got, want):
    global checked
    checked += 1
    if got != want:
        mismatches.append("%s:%d %s: written %r, recomputed %r" % (rec.chrom, rec.pos, key, got, want))


def fmt(v, digits=3):
    s = "%.*f" % (digits, v)
    return s[1:] if s.startswith("-") and float(s) == 0 else s


def info_text(rec, key):
    """The INFO value as written (text), or None."""
    if key not in rec.info:
        return None
    v = rec.info[key]
    if isinstance(v, tuple):
        return ",".join(str(x) for x in v)
    return str(v)


def median_int(values, default):
    if not values:
        return default
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2] + 1) // 2


def site_offset(read, p):
    """Query offset of the base at p; ('del', next offset) in a deletion; None."""
    for q, r in read.get_aligned_pairs():
        if r == p:
            if q is not None:
                return q
            # Deletion: the query offset of the next aligned base.
            pairs = read.get_aligned_pairs()
            idx = [i for i, (qq, rr) in enumerate(pairs) if rr == p][0]
            for qq, rr in pairs[idx:]:
                if qq is not None:
                    return ("del", qq)
            return None
    return None


def rank_offset(read, p):
    """The site offset of the rank-sum values: the read's span cut at the
    fragment end for short fragments of opposite-strand pairs."""
    ws, we = read.reference_start, read.reference_end
    f = read.flag
    isize = read.template_length
    if (f & 1) and not (f & 4) and not (f & 8) and bool(f & 16) != bool(f & 32) and isize != 0 and isize < 101:
        if not (f & 16):
            if ws <= read.next_reference_start + isize:
                we = min(we, ws + abs(isize))
        elif read.next_reference_start + 1 < we and ws < read.next_reference_start:
            ws = read.next_reference_start
    if not (ws <= p < we):
        return None
    q = site_offset(read, p)
    if q is None or isinstance(q, tuple):
        return None
    return q


def clipped(read):
    return sum(ln for op, ln in read.cigartuples if op in (4, 5))


def rank_z(alt_vals, ref_vals):
    """The tie-corrected normal form with the -1 continuity setting."""
    m, n = len(alt_vals), len(ref_vals)
    if m == 0 or n == 0:
        return None
    u = mannwhitneyu(alt_vals, ref_vals, alternative="two-sided").statistic
    allv = alt_vals + ref_vals
    N = m + n
    ties = sum(c * (c * c - 1) for c in (allv.count(x) for x in set(allv)))
    tot = N * (N * N - 1)
    if ties == tot:
        return 0.0
    var = m * n * (N + 1) * (1 - ties / tot) / 3
    return (2 * u - m * n + 1) / math.sqrt(var)


for rec in vcf:
    p = rec.pos - 1
    ref = rec.ref
    alts = list(rec.alts or [])
    reads = []
    for read in bam.fetch(rec.chrom, p, p + 1):
        if read.flag & SKIP_FLAGS:
            continue
        q = site_offset(read, p)
        if q is None or isinstance(q, tuple):
            continue
        b = read.query_sequence[q]
        allele = 0 if b == ref[0] else (1 + alts.index(b) if b in alts else -1)
        reads.append((read, rg_sample[read.get_tag("RG")], allele, q))

    # Coverage and MQ0.
    dp = len(reads)
    raw = sum(r.mapping_quality ** 2 for r, _, _, _ in reads)
    check(rec, "DP", info_text(rec, "DP"), str(dp))
    check(rec, "UDP", info_text(rec, "UDP"), str(dp))
    check(rec, "MQ0", info_text(rec, "MQ0"), str(sum(1 for r, _, _, _ in reads if r.mapping_quality == 0)))
    check(rec, "RAW_MQ", "%.3f" % rec.info["RAW_MQ"], "%.3f" % raw)
    check(rec, "MQ", "%.2f" % rec.info["MQ"], "%.2f" % math.sqrt(raw / dp))

    # Allele-specific mapping qualities, and the entropy of the reads over
    # the alleles (each read without an allele a class of its own).
    nal = 1 + len(alts)
    sq = [sum(r.mapping_quality ** 2 for r, _, a, _ in reads if a == k) for k in range(nal)]
    cnt = [sum(1 for _, _, a, _ in reads if a == k) for k in range(nal)]
    check(rec, "AS_RAW_MQ", info_text(rec, "AS_RAW_MQ"), "|".join("%d,%d" % (sq[k], cnt[k]) for k in range(nal)))
    if alts:
        check(rec, "AS_MQ", info_text(rec, "AS_MQ") and "%.2f" % rec.info["AS_MQ"][0],
              "%.2f" % math.sqrt(sq[1] / cnt[1]) if cnt[1] else None)
    h = -sum(c / dp * math.log(c / dp) for c in cnt if c)
    h -= (dp - sum(cnt)) * (1 / dp) * math.log(1 / dp)
    check(rec, "Entropy", "%.3f" % rec.info["Entropy"], fmt(h))

    # Per-sample support: FORMAT DP is the supporting reads.
    fdp = {s: sum(1 for _, ss, a, _ in reads if ss == s and a >= 0) for s in samples}
    for s in samples:
        check(rec, "FORMAT/DP " + s, rec.samples[s]["DP"], fdp[s])
    if alts and rec.qual is not None:
        # QUAL as written (pysam's is a 32-bit float).
        qual = float(str(rec).split("\t")[5])
        carriers = sum(fdp[s] for s in samples if any(a and a > 0 for a in rec.samples[s]["GT"]))
        want = qual / carriers if carriers else qual / dp
        check(rec, "QD", "%.2f" % rec.info["QD"], "%.2f" % want)

    # Strand bias: reads of mapping quality 1..254 with an allele.
    tables = {s: [0] * (2 * nal) for s in samples}
    for r, s, a, _ in reads:
        if a >= 0 and 1 <= r.mapping_quality <= 254:
            tables[s][2 * a + (1 if r.is_reverse else 0)] += 1
    summed = [0, 0, 0, 0]
    filtered = [0] * (2 * nal)
    for s in samples:
        t = tables[s]
        sb = (t[0], t[1], sum(t[2::2]), sum(t[3::2]))
        check(rec, "SB " + s, tuple(rec.samples[s]["SB"]), sb)
        check(rec, "SAC " + s, tuple(rec.samples[s]["SAC"]), tuple(t))
        summed = [x + y for x, y in zip(summed, sb)]
        if sum(sb) > 2:
            filtered = [x + y for x, y in zip(filtered, t)]
    check(rec, "AS_SB_TABLE", info_text(rec, "AS_SB_TABLE"),
          "|".join("%d,%d" % (filtered[2 * k], filtered[2 * k + 1]) for k in range(nal)))
    a, b, c, d = summed
    A, B, C, D = a + 1.0, b + 1.0, c + 1.0, d + 1.0
    R = (A * D) / (B * C)
    sor = math.log((R + 1 / R) * (min(A, B) / max(A, B)) / (min(C, D) / max(C, D)))
    check(rec, "SOR", "%.3f" % rec.info["SOR"], "%.3f" % sor)
    if sum(summed) >= 3:
        pv = fisher_exact([[a, b], [c, d]], alternative="two-sided")[1]
        fs = "%.3f" % max(0.0, -10 * math.log10(min(1.0, pv)))
        check(rec, "FS", "%.3f" % rec.info["FS"], fs)
        if alts:
            check(rec, "AS_FS", "%.3f" % rec.info["AS_FS"][0], fs)
    else:
        check(rec, "FS", info_text(rec, "FS"), None)
    if alts:
        check(rec, "AS_SOR", "%.3f" % rec.info["AS_SOR"][0], "%.3f" % sor)

    # Rank sums and read-position means over REF and ALT reads.
    vals = {"BaseQRankSum": ([], []), "MQRankSum": ([], []), "ReadPosRankSum": ([], []),
            "ClippingRankSum": ([], [])}
    end_sum = end_n = nb_sum = nb_n = 0
    for r, s, al, _ in reads:
        if al < 0:
            continue
        side = 0 if al > 0 else 1
        q = rank_offset(r, p)
        L = r.query_length
        if q is not None:
            quals = r.query_qualities
            e = q if q < L // 2 else L - 1 - q
            vals["BaseQRankSum"][side].append(quals[q])
            vals["MQRankSum"][side].append(r.mapping_quality)
            vals["ReadPosRankSum"][side].append(e)
            end_sum += e
            end_n += 1
            if al > 0:
                for i in range(max(0, q - 5), min(L - 1, q + 5) + 1):
                    nb_sum += quals[i]
                    nb_n += 1
        vals["ClippingRankSum"][side].append(clipped(r))
    for key, (alt_v, ref_v) in vals.items():
        if len(alt_v) > 9 or len(ref_v) > 9:
            z = rank_z(alt_v, ref_v)
            check(rec, key, None if key not in rec.info else "%.3f" % rec.info[key],
                  None if z is None else fmt(z))
    if end_n:
        check(rec, "ReadPosEndDist", "%.3f" % rec.info["ReadPosEndDist"], "%.3f" % (end_sum / end_n))
    if nb_n:
        check(rec, "NBQ", "%.3f" % rec.info["NBQ"], "%.3f" % (nb_sum / nb_n))

    # Medians per sample over the informative reads (mapping quality 1..254).
    if alts:
        for s in samples:
            frag = [[] for _ in range(nal)]
            mq = [[] for _ in range(nal)]
            bq = [[] for _ in range(nal)]
            pos = [[] for _ in range(nal)]
            for r, ss, al, q in reads:
                if ss != s or al < 0 or not (1 <= r.mapping_quality <= 254):
                    continue
                frag[al].append(abs(r.template_length))
                mq[al].append(r.mapping_quality)
                bq[al].append(r.query_qualities[q])
                if al > 0:
                    ct = r.cigartuples
                    h1 = ct[0][1] if ct[0][0] == 5 else 0
                    h2 = ct[-1][1] if len(ct) > 1 and ct[-1][0] == 5 else 0
                    pos[al].append(min(h1 + q, r.query_length + h2 - q - 1))
            smp = rec.samples[s]
            check(rec, "MBQ " + s, tuple(smp["MBQ"]), tuple(median_int(bq[k], 0) for k in range(1, nal)))
            check(rec, "MPOS " + s, tuple(smp["MPOS"]), tuple(median_int(pos[k], 50) for k in range(1, nal)))
            check(rec, "MMQ " + s, tuple(smp["MMQ"]), tuple(median_int(mq[k], 60) for k in range(1, nal)))
            check(rec, "MFRL " + s, tuple(smp["MFRL"]), tuple(median_int(frag[k], 0) for k in range(nal)))

    # GC over the reference 50 bases either side of REF.
    lo, hi = max(0, p - 50), min(fasta.get_reference_length(rec.chrom), p + len(ref) + 50)
    seq = fasta.fetch(rec.chrom, lo, hi).upper()
    acgt = sum(seq.count(x) for x in "ACGT")
    gc = seq.count("G") + seq.count("C")
    check(rec, "GC", "%.2f" % rec.info["GC"], "%.2f" % (100.0 * gc / acgt))

for m in mismatches:
    print(m)
print("checked %d values" % checked)
sys.exit(1 if mismatches else 0)
