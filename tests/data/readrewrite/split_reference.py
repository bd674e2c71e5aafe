#!/usr/bin/python3
"""An independent transcription, in pysam, of cutting spliced reads into
pieces and clipping overhangs, written from the rules rather than from the
program: every read is cut at its N operations (hard clips keep the distance
to the read's unclipped ends), and a piece's end that reaches 1 to
MAX_BASES bases (at most half its length) past a splice seen in any read,
into the intron, is hard-clipped (reads are taken in file order, each
record meeting the splices known when it comes in splice order, later ones
as they are first seen) when it has more than MAX_MISMATCHES
mismatches or not fewer than half of its bases mismatch. NM and MD of the
rebuilt records are computed again; mapping quality FROM becomes TO.

Usage: split_reference.py IN.bam REF.fa OUT.sam [--ignore_overhang]
       [--reassign FROM:TO] [--max_bases N] [--max_mismatches N]

Writes the expected records as SAM lines without a header, in input order
of their reads (the caller sorts).
"""
import sys
from array import array

import pysam

args = sys.argv[1:]
inp, ref_path, out_path = args[:3]
opts = args[3:]
ignore = "--ignore_overhang" in opts
reassign = None
max_bases, max_mm = 40, 1
for i, o in enumerate(opts):
    if o == "--reassign":
        a, b = opts[i + 1].split(":")
        reassign = (int(a), int(b))
    elif o == "--max_bases":
        max_bases = int(opts[i + 1])
    elif o == "--max_mismatches":
        max_mm = int(opts[i + 1])

M, I, D, N, S, H, P, EQ, X = range(9)
REF_OPS = (M, D, N, EQ, X)
QUERY_OPS = (M, I, S, EQ, X)

fasta = pysam.FastaFile(ref_path)
bam = pysam.AlignmentFile(inp)
refs = {name: fasta.fetch(name).upper() for name in bam.references}


def soft_clips(cig):
    lead = 0
    i = 0
    while i < len(cig) and cig[i][0] in (S, H):
        if cig[i][0] == S:
            lead += cig[i][1]
        i += 1
    if i == len(cig):
        return lead, 0
    trail = 0
    j = len(cig) - 1
    while j >= 0 and cig[j][0] in (S, H):
        if cig[j][0] == S:
            trail += cig[j][1]
        j -= 1
    return lead, trail


def ref_len(cig):
    return sum(l for op, l in cig if op in REF_OPS)


def normalize(cig):
    cig = [list(e) for e in cig]
    shift = 0
    first = 0
    if cig and cig[0][0] == H:
        i = 1
        while i < len(cig) and cig[i][0] in (D, N):
            cig[0][1] += cig[i][1]
            shift += cig[i][1]
            i += 1
        del cig[1:i]
        first = 1
    if len(cig) >= 2 and cig[-1][0] == H:
        i = len(cig) - 1
        while i > first and cig[i - 1][0] in (D, N):
            i -= 1
            cig[-1][1] += cig[i][1]
        del cig[i:len(cig) - 1]
    return [tuple(e) for e in cig], shift


class Rec:
    """A read on its way out: (pos, cigar, seq, quals) over a template."""

    def __init__(self, tmpl, pos, cig, seq, quals, new):
        self.tmpl, self.pos, self.cig, self.seq, self.quals, self.new = tmpl, pos, cig, seq, quals, new
        lead, trail = soft_clips(cig)
        self.end = pos + ref_len(cig)
        self.us = pos - lead
        self.ue = self.end + trail
        self.ws = max(0, self.us)
        self.we = self.ue


def piece(r, first, end, cig, lead, trail, read_end):
    r0 = r1 = r.reference_start
    q0 = q1 = 0
    for i in range(end):
        op, l = cig[i]
        if op in REF_OPS:
            r1 += l
            if i < first:
                r0 += l
        if op in QUERY_OPS:
            q1 += l
            if i < first:
                q0 += l
    pc = list(cig[first:end])
    if first > 0 and lead + r0 - r.reference_start > 0:
        pc.insert(0, (H, lead + r0 - r.reference_start))
    if end < len(cig) - 1 and read_end + trail - r1 > 0:
        pc.append((H, read_end + trail - r1))
    pc, shift = normalize(pc)
    seq = r.query_sequence or ""
    quals = list(r.query_qualities or [])
    return Rec(r, r0 + shift, pc, seq[q0:q1], quals[q0:q1], True)


def clip_to_window(rec):
    us, ue, ws, we = rec.us, rec.ue, rec.ws, rec.we
    if (ws == us or (us < 0 and ws == 0)) and we == ue:
        return rec
    if we <= ws:
        return rec
    L = ws - us
    Rt = ue - we
    Q = len(rec.seq) - Rt
    if us < 0 and ws == 0:
        L = 0
    if Q - L <= 0:
        return rec
    cig = rec.cig
    out = []
    first_h = cig[0][1] if cig and cig[0][0] == H else 0
    if first_h + L:
        out.append([H, first_h + L])
    c = adj_l = adj_r = skipped = 0
    for op, l in cig:
        if op == H:
            continue
        if op in (D, P):
            if L <= c < Q:
                out.append([op, l])
            elif op == D and c < L:
                adj_l += l
            elif op == D and c >= Q:
                adj_r += l
            continue
        if l <= 0:
            continue
        a, b = max(c, L), min(c + l, Q)
        if b > a:
            out.append([op, b - a])
        if op != N:
            if c + l <= L:
                skipped += l
            elif c < L:
                skipped += L - c
            if op == I and c < L:
                adj_l -= min(l, L - c)
            if op == I and c >= L and c + l > Q:
                adj_r -= min(l, c + l - Q)
        c += l
    last_h = cig[-1][1] if len(cig) > 1 and cig[-1][0] == H else 0
    if last_h + Rt + adj_r > 0:
        out.append([H, last_h + Rt + adj_r])
    if adj_l and out and out[0][0] == H:
        out[0][1] += adj_l
        if out[0][1] <= 0:
            del out[0]
    out, _ = normalize([tuple(e) for e in out])

    def lead_clips(cg):
        n = 0
        i = 0
        while i < len(cg) and cg[i][0] == H:
            n += cg[i][1]
            i += 1
        while i < len(cg) and cg[i][0] == S:
            n += cg[i][1]
            i += 1
        return n

    pos = rec.pos
    if skipped > 0:
        pos += lead_clips(out) - lead_clips(rec.cig)
    return Rec(rec.tmpl, pos, out, rec.seq[skipped:Q], rec.quals[skipped:Q], True)


def fix_overhang(splice, rec, ref):
    a, b = splice
    us, ue, L = rec.us, rec.ue, len(rec.seq)
    right = us < a < ue and ue < b
    left = (not right) and us < b < ue and a < us
    if not (right or left):
        return rec
    n = ue - a if right else b - us
    if n > max_bases or n > L // 2:
        return rec
    r0 = us if left else ue - n
    if r0 < 0 or r0 + n > len(ref):
        return rec
    part = rec.seq[:n] if left else rec.seq[L - n:]
    mm = sum(1 for x, y in zip(part, ref[r0:r0 + n]) if x != y)
    if mm <= max_mm and mm < (n + 1) // 2:
        return rec
    if left:
        rec.ws = max(rec.ws, b)
    else:
        rec.ws = max(rec.ws, 0)
        rec.we = min(rec.we, a)
    return clip_to_window(rec)


def nm_md(ref, pos, cig, seq):
    nm = 0
    md = []
    match = 0
    q = 0
    p = pos
    for op, n in cig:
        if op in (M, EQ, X):
            for k in range(n):
                if seq[q + k] != ref[p + k]:
                    md.append(str(match))
                    md.append(ref[p + k])
                    match = 0
                    nm += 1
                else:
                    match += 1
            q += n
            p += n
        elif op == I:
            nm += n
            q += n
        elif op == D:
            md.append(str(match))
            md.append("^" + ref[p:p + n])
            match = 0
            nm += n
            p += n
        elif op == N:
            p += n
        elif op == S:
            q += n
    md.append(str(match))
    return nm, "".join(md)


reads = list(bam.fetch(until_eof=True))


class Fixer:
    """The splices seen so far on a contig and the records made so far. A
    record meets every splice overlapping it once: the splices known when it
    arrives in splice order, later ones in the order they are first seen."""

    def __init__(self, ref):
        self.ref = ref
        self.splices = set()
        self.queue = []

    def add_record(self, rec):
        if rec.cig and not ignore:
            cands = sorted(s for s in self.splices if (rec.us - 1 <= s[0] <= rec.ue + 1 or
                                                     rec.us - 1 <= s[1] <= rec.ue + 1) and
                           rec.us < s[1] and s[0] < rec.ue)
            for s in cands:
                rec = fix_overhang(s, rec, self.ref)
        self.queue.append(rec)

    def add_splice(self, s):
        if ignore or s in self.splices:
            return
        for i, rec in enumerate(self.queue):
            if rec.cig and rec.us < s[1] and s[0] < rec.ue:
                self.queue[i] = fix_overhang(s, rec, self.ref)
        self.splices.add(s)


out = pysam.AlignmentFile(out_path, "w", template=bam)
fixers = {}
order = []
for r in reads:
    if r.reference_id not in fixers:
        fixers[r.reference_id] = Fixer(refs[r.reference_name] if r.reference_id >= 0 else "")
        order.append(r.reference_id)
    fx = fixers[r.reference_id]
    cig = r.cigartuples
    if r.is_unmapped or cig is None or not any(op == N for op, _ in cig):
        fx.add_record(Rec(r, r.reference_start, cig or [], r.query_sequence or "", list(r.query_qualities or []),
                          False))
        continue
    lead, trail = soft_clips(cig)
    f = -1
    p = r.reference_start
    for i, (op, l) in enumerate(cig):
        if op == N:
            fx.add_record(piece(r, f + 1, i, cig, lead, trail, r.reference_end))
            fx.add_splice((p, p + l))
            f = i
        if op in REF_OPS:
            p += l
    fx.add_record(piece(r, f + 1, len(cig), cig, lead, trail, r.reference_end))

for tid in order:
    done = fixers[tid].queue
    ref = fixers[tid].ref
    for rec in done:
        a = pysam.AlignedSegment(out.header)
        t = rec.tmpl
        a.query_name = t.query_name
        a.flag = t.flag
        a.reference_id = t.reference_id
        a.reference_start = rec.pos if rec.new else t.reference_start
        a.mapping_quality = t.mapping_quality
        if reassign and a.mapping_quality == reassign[0]:
            a.mapping_quality = reassign[1]
        if rec.cig:
            a.cigartuples = rec.cig
        a.next_reference_id = t.next_reference_id
        a.next_reference_start = t.next_reference_start
        a.template_length = t.template_length
        a.query_sequence = rec.seq if rec.seq else None
        if rec.quals:
            a.query_qualities = array("B", rec.quals)
        tags = t.get_tags(with_value_type=True)
        tags = [x for x in tags if x[0] != "PG"]
        if rec.new and rec.seq:
            nm, md = nm_md(ref, rec.pos, rec.cig, rec.seq)
            tags = [(k, nm, "i") if k == "NM" else (k, md, "Z") if k == "MD" else (k, v, ty) for k, v, ty in tags]
        a.set_tags(tags)
        out.write(a)
out.close()
