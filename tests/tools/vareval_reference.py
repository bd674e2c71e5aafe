#!/usr/bin/env python3
"""An independent recomputation of the VariantEvaluator report from plain
VCF text, for the byte-for-byte comparison of the tests.

Usage: vareval_reference.py FAI JOBS

FAI is the reference's .fai (the whole genome is traversed, so every report
prints the summed contig length as nProcessedLoci). JOBS holds one report per
line, tab-separated: the output path, then words
    eval:NAME=PATH   an evaluation track
    comp:NAME=PATH   a comparison track (dbSNP is the track named "dbsnp")
    known:NAME       a known comparison track
Track names are already resolved (no --name, no defaults). The VCFs may be
plain or gzip-compressed; only records on the reference's contigs are read,
in file order.
"""
import gzip
import sys

# Symbolic allele names with a code of their own; every other name in angle
# brackets shares code 0.
SYMBOLIC_CODES = {"<*:DEL>": "\x04", "<NON_REF>": "\x0e"}

SNP, INDEL, MNP, SYM = 1, 2, 4, 8


def symbolic(a):
    return len(a) > 2 and a[0] == "<" and a[-1] == ">"


def code_of(a):
    return SYMBOLIC_CODES.get(a, "\x00")


class Rec:
    """One VCF record: its columns and its classification."""

    def __init__(self, fields, track):
        self.track = track
        self.ref_text = fields[3]
        self.alt_col = fields[4]
        self.filter = fields[6]
        self.format = fields[8] if len(fields) > 8 else None
        self.samples = fields[9:] if len(fields) > 9 else None
        ref = fields[3]
        self.ref = code_of(ref) if symbolic(ref) else ref
        pieces = self.alt_col.split(",")
        first = pieces[0]
        self.alt = code_of(first) if symbolic(first) else first
        self.type = 0
        self.nalt = 0
        for p in pieces:
            if p == ".":
                continue
            self.nalt += 1
            n = len(p)
            if n < 1:
                continue
            if n == len(self.ref):
                if p != self.ref:
                    if n == 1:
                        self.type |= SNP
                    elif n == 2:
                        self.type |= MNP
                    else:
                        self.type |= SYM if symbolic(p) else MNP
            else:
                self.type |= SYM if symbolic(p) else INDEL

    def allele_list(self):
        out = [self.ref]
        for p in self.alt_col.split(","):
            out.append(code_of(p) if symbolic(p) else p)
        return out

    def filtered(self):
        return self.filter not in ("", ".", "PASS")

    def gt_codes(self):
        if self.samples is None:
            return [-1]
        return [gt_code(s) for s in self.samples]


def read_int(s, i):
    """Like %d: blanks, a sign, digits. Returns (value, next) or None."""
    while i < len(s) and s[i] in " \t\n\v\f\r":
        i += 1
    j = i
    if j < len(s) and s[j] in "+-":
        j += 1
    k = j
    while k < len(s) and s[k].isdigit() and s[k] in "0123456789":
        k += 1
    if k == j:
        return None
    return int(s[i:k]), k


def gt_code(col):
    if len(col) >= 3 and col[0] == "." and col[1] in "/|" and col[2] == ".":
        return 0
    r = read_int(col, 0)
    if r is None:
        return -1
    a, i = r
    if i >= len(col):
        return -1
    sep = col[i]
    r = read_int(col, i + 1)
    if r is None or sep not in "/|":
        return -1
    b = r[0]
    if a != b:
        return 3
    return 2 if a != 0 else 1


def is_ti(r, a):
    return (r, a) in (("A", "G"), ("G", "A"), ("C", "T"), ("T", "C"))


def first(s):
    return s[0] if s else "\x00"


def nz(x):
    return 1 if x == 0 else x


def concordant(e, c):
    if e.nalt == 1 and c.nalt == 1:
        return e.ref in (c.ref, c.alt) and e.alt in (c.ref, c.alt)
    theirs = c.allele_list()
    return all(a in theirs for a in e.allele_list())


# Evaluators: each has new(), update(counters, site) -> counters or None,
# merge is not needed (one process counts everything), rows(counters).


class Site:
    def __init__(self, eval_rec, eval_track, comp_rec, comp_track):
        self.e = eval_rec
        self.et = eval_track
        self.c = comp_rec
        self.ct = comp_track


def count_variants(st, site, P):
    e = site.e
    if e is None:
        return st
    if st is None:
        st = dict.fromkeys(
            "nCalledLoci nRefLoci nVariantLoci nSNPs nMNPs nInsertions nDeletions nSymbolic nMixed "
            "nComplex nNoCalls nHets nHomRef nHomVar nSingletons nHomDerived".split(), 0)
    copies = 0
    for g in e.gt_codes():
        if g == 0:
            st["nNoCalls"] += 1
        elif g == 1:
            st["nHomRef"] += 1
        elif g == 2:
            st["nHomVar"] += 1
            copies += 2
        elif g == 3:
            st["nHets"] += 1
            copies += 1
    st["nCalledLoci"] += 1
    t = e.type
    if t == 0:
        st["nRefLoci"] += 1
    elif t == SNP:
        st["nVariantLoci"] += 1
        st["nSNPs"] += 1
        if copies == 1:
            st["nSingletons"] += 1
    elif t == INDEL:
        st["nVariantLoci"] += 1
        rl, al = len(e.ref), len(e.alt)
        if rl > 0 and al > 0 and e.ref[0] == e.alt[0] and e.nalt == 1:
            if rl == 1:
                st["nInsertions"] += 1
            elif al == 1:
                st["nDeletions"] += 1
            else:
                st["nComplex"] += 1
        else:
            st["nComplex"] += 1
    elif t == MNP:
        st["nVariantLoci"] += 1
        st["nMNPs"] += 1
        if copies == 1:
            st["nSingletons"] += 1
    elif t == SYM:
        st["nSymbolic"] += 1
    else:
        st["nVariantLoci"] += 1
        st["nMixed"] += 1
    return st


def count_variants_rows(c, P):
    indels = c["nInsertions"] + c["nDeletions"] + c["nComplex"]
    v = [P, c["nCalledLoci"], c["nRefLoci"], c["nVariantLoci"]]
    s = "".join("\t%d" % x for x in v)
    s += "\t%.8f\t%.8f" % (c["nVariantLoci"] / nz(P), P / nz(c["nVariantLoci"]))
    for k in "nSNPs nMNPs nInsertions nDeletions nComplex nSymbolic nMixed nNoCalls nHets nHomRef nHomVar nSingletons nHomDerived".split():
        s += "\t%d" % c[k]
    s += "\t%.2e\t%.2f\t%.2f" % (c["nHets"] / nz(P), P / nz(c["nHets"]), c["nHets"] / nz(c["nHomVar"]))
    s += "\t%.2e\t%.2f\t%.2f" % (indels / nz(P), P / nz(indels), c["nInsertions"] / nz(c["nDeletions"]))
    return [s]


def comp_overlap(st, site, P):
    if site.e is None:
        return st
    if st is None:
        st = [0, 0, 0]
    st[0] += 1
    if site.c is not None and not site.c.filtered():
        st[1] += 1
        if concordant(site.e, site.c):
            st[2] += 1
    return st


def comp_overlap_rows(c, P):
    n, at, conc = c
    return ["\t%d\t%d\t%d\t%.2f\t%d\t%.2f" % (n, n - at, at, 100.0 * at / nz(n), conc, 100.0 * conc / nz(at))]


def titv(st, site, P):
    e, c = site.e, site.c
    if e is not None and e.type == SNP and e.nalt == 1:
        st = st or [0] * 4
        st[0 if is_ti(first(e.ref), first(e.alt)) else 1] += 1
    if c is not None and c.type == SNP and c.nalt == 1:
        st = st or [0] * 4
        st[2 if is_ti(first(c.ref), first(c.alt)) else 3] += 1
    return st


def titv_rows(c, P):
    return ["\t%d\t%d\t%.2f\t%d\t%d\t%.2f\t%d\t%d\t%.2f" % (
        c[0], c[1], c[0] / nz(c[1]), c[2], c[3], c[2] / nz(c[3]), 0, 0, 0.0)]


def indel_lengths(st, site, P):
    e = site.e
    if e is None or e.type != INDEL or e.nalt != 1:
        return st
    rl, al = len(e.ref), len(e.alt)
    if rl < 1 or al < 1 or e.ref[0] != e.alt[0] or (rl != 1 and al != 1) or rl == al:
        return st
    d = al - rl
    if abs(d) > 10:
        return st
    st = st or [0] * 21
    st[d + 10] += 1
    st[10] += 1
    return st


def indel_lengths_rows(c, P):
    rows = []
    for length in list(range(-10, 0)) + list(range(1, 11)):
        rows.append("\t%d\t%.2f" % (length, c[length + 10] / c[10]))
    return rows


IS_FIELDS = ("n_SNPs n_singleton_SNPs n_indels n_singleton_indels n_indels_matching_gold_standard indelSites "
             "n_multiallelic_indel_sites n_novel_indels n_insertions n_deletions n_large_deletions "
             "n_large_insertions n_coding_indels_frameshifting n_coding_indels_in_frame snpHets snpHomVars "
             "indelHets indelHomVars ins1 ins2 ins3 del1 del2 del3").split()


def indel_summary(st, site, P):
    e = site.e
    if e is None:
        return st
    st = st or dict.fromkeys(IS_FIELDS, 0)
    codes = e.gt_codes()
    hets = codes.count(3)
    homs = codes.count(2)
    single = hets == 1 and homs == 0

    def classify(d):
        if d > 0:
            st["n_insertions"] += 1
            if d > 10:
                st["n_large_insertions"] += 1
            elif d in (1, 2, 3):
                st["ins%d" % d] += 1
        elif d < 0:
            st["n_deletions"] += 1
            if d < -10:
                st["n_large_deletions"] += 1
            elif d in (-1, -2, -3):
                st["del%d" % -d] += 1

    if e.type == SNP:
        st["n_SNPs"] += e.nalt
        st["snpHets"] += hets
        st["snpHomVars"] += homs
        if single:
            st["n_singleton_SNPs"] += 1
    elif e.type == INDEL:
        st["indelSites"] += 1
        st["indelHets"] += hets
        st["indelHomVars"] += homs
        if e.nalt == 1:
            classify(len(e.alt) - len(e.ref))
        else:
            st["n_multiallelic_indel_sites"] += 1
            for a in e.allele_list()[1:]:
                classify(len(a) - len(e.ref))
        st["n_indels"] += e.nalt
        if single:
            st["n_singleton_indels"] += e.nalt
        if site.c is None:
            st["n_novel_indels"] += e.nalt
    return st


def indel_summary_rows(c, P):
    def r(a, b):
        return a / nz(b)

    def pct(a, b):
        return 100.0 * a / nz(b)

    s = "\t%d\t%d\t%d\t%d\t%d" % (c["n_SNPs"], c["n_singleton_SNPs"], c["n_indels"], c["n_singleton_indels"], 0)
    s += "\t%.2f" % pct(c["n_indels_matching_gold_standard"], c["n_indels"])
    s += "\t%d\t%.2f" % (c["n_multiallelic_indel_sites"], pct(c["n_multiallelic_indel_sites"], c["indelSites"]))
    s += "\t%.2f\t%.2f" % (r(c["n_SNPs"], c["n_indels"]), r(c["n_singleton_SNPs"], c["n_singleton_indels"]))
    s += "\t%d\t%.2f" % (c["n_novel_indels"], pct(c["n_novel_indels"], c["n_indels"]))
    s += "\t%d\t%d\t%.2f" % (c["n_insertions"], c["n_deletions"], r(c["n_insertions"], c["n_deletions"]))
    s += "\t%d\t%d\t%.2f" % (c["n_large_deletions"], c["n_large_insertions"],
                             r(c["n_large_insertions"], c["n_large_deletions"]))
    s += "\t%d\t%d\t%.2f" % (0, 0, pct(0, 0))
    s += "\t%.2f\t%.2f" % (r(c["snpHets"], c["snpHomVars"]), r(c["indelHets"], c["indelHomVars"]))
    s += "\t%.2f\t%.2f" % (r(c["ins1"] + c["ins2"], c["ins3"]), r(c["del1"] + c["del2"], c["del3"]))
    return [s]


def multiallelic(st, site, P):
    e = site.e
    if e is None or e.type not in (SNP, INDEL):
        return st
    st = st or dict.fromkeys("nSNPs nMultiSNPs nIndels nMultiIndels nTi nTv partial complete".split(), 0)
    st["nSNPs" if e.type == SNP else "nIndels"] += 1
    if e.nalt == 1:
        return st
    if e.type == INDEL:
        st["nMultiIndels"] += 1
        return st
    st["nMultiSNPs"] += 1
    mine = e.allele_list()[1:]
    for a in mine:
        st["nTi" if is_ti(first(e.ref), first(a)) else "nTv"] += 1
    if site.c is not None:
        theirs = site.c.allele_list()[1:]
        m = sum(1 for a in mine if a in theirs)
        if m == len(mine):
            st["complete"] += 1
        elif m > 0:
            st["partial"] += 1
    return st


def multiallelic_rows(c, P):
    p = nz(P)
    s = "\t%d\t%d\t%d\t%.5f\t%.3f" % (P, c["nSNPs"], c["nMultiSNPs"], c["nMultiSNPs"] / p,
                                       c["nMultiSNPs"] / nz(c["nSNPs"]))
    s += "\t%d\t%d\t%.5f\t%.3f" % (c["nIndels"], c["nMultiIndels"], c["nMultiIndels"] / p,
                                   c["nMultiIndels"] / nz(c["nIndels"]))
    s += "\t%d\t%d\t%.2f\t%d\t%d\t%.2f" % (c["nTi"], c["nTv"], c["nTi"] / nz(c["nTv"]), c["partial"],
                                           c["complete"],
                                           100.0 - 100.0 * (c["partial"] + c["complete"]) / nz(c["nMultiSNPs"]))
    return [s]


def vstatus(rec):
    if rec.filtered():
        return 1
    if rec.samples is None:
        return 3
    return 3 if any(g in (2, 3) for g in rec.gt_codes()) else 2


def validation(st, site, P):
    if site.c is None:
        return st
    st = st or [[0] * 4 for _ in range(4)]
    cs = 0 if site.c.type == 0 else vstatus(site.c)
    es = 0 if site.e is None or site.e.type == 0 else vstatus(site.e)
    st[cs][es] += 1
    return st


def validation_rows(c, P):
    tp = c[3][3]
    fn = c[3][0] + c[3][1] + c[3][2]
    fp = c[2][3]
    tn = c[2][0] + c[2][1] + c[2][2]
    cf = sum(c[1])
    n = sum(sum(r) for r in c)

    def rate(a, b, other):
        return 100.0 * a / b if b > 0 else other

    ppv = rate(tp, tp + fp, 100.0)
    fdr = 100.0 - 100.0 * tp / (tp + fp) if tp + fp > 0 else 0.0
    s = "\t%d\t%d\t%d\t%d\t%d" % (n, tp, fp, fn, tn)
    s += "\t%.2f\t%.2f\t%.2f\t%.2f" % (rate(tp, tp + fn, 100.0), rate(tn, tn + fp, 100.0), ppv, fdr)
    s += "".join("\t%d" % x for x in (c[2][0], c[2][1], c[2][2], c[2][3], c[3][0], c[3][1], c[3][2], c[3][3], cf, 0))
    return [s]


def variant_summary(st, site, P):
    e = site.e
    if e is None:
        return st
    if e.type == SNP:
        cls = 0
    elif e.type == SYM:
        cls = 2
    elif e.type == INDEL:
        if e.nalt == 1:
            sv = abs(len(e.alt) - len(e.ref)) > 50
        else:
            sv = any(abs(len(a) - len(e.ref)) > 50 for a in e.allele_list()[1:])
        cls = 2 if sv else 1
    else:
        return st
    codes = e.gt_codes()
    want = 3 * (len(codes) + 1)
    st = st or []
    while len(st) < want:
        st.append([0, 0, 0, 0, 0])  # count known ti tv dp
    b = None
    if cls == 0 and e.nalt == 1:
        b = 1 if is_ti(first(e.ref), first(e.alt)) else 0
    t = st[cls]
    t[0] += 1
    if site.c is not None:
        t[1] += 1
    if b is not None:
        t[2] += b
        t[3] += 1 - b
    dp = e.format is not None and "DP" in e.format
    for s, g in enumerate(codes):
        if g in (0, 1):
            continue
        r = st[3 * (s + 1) + cls]
        r[0] += 1
        if dp:
            r[4] += 1
        if b is not None:
            r[2] += b
            r[3] += 1 - b
    return st


def variant_summary_rows(c, P):
    n = len(c) // 3 - 1
    count = [0, 0, 0]
    dp = [0, 0, 0]
    titv_sum = 0.0
    for s in range(n):
        for k in range(3):
            r = c[3 * (s + 1) + k]
            count[k] += r[0]
            dp[k] += r[4]
        snp = c[3 * (s + 1)]
        titv_sum += snp[2] / nz(snp[3])

    def nov(r):
        return 100.0 - 100.0 * r[1] / nz(r[0])

    t = c
    s = "\t%d\t%d\t%d\t%.2f\t%.2f\t%d\t%.2f\t%.1f" % (n, P, t[0][0], t[0][2] / nz(t[0][3]), nov(t[0]),
                                                     count[0] // n, titv_sum / n, dp[0] / n)
    s += "\t%d\t%.2f\t%d\t%.1f" % (t[1][0], nov(t[1]), count[1] // n, dp[1] / n)
    s += "\t%d\t%.2f\t%d" % (t[2][0], nov(t[2]), count[2] // n)
    return [s]


def cols(spec):
    return [tuple(x.split("=")) for x in spec.split()]


EVALUATORS = [
    ("CompOverlap", "The overlap between eval and comp sites", comp_overlap, comp_overlap_rows,
     cols("nEvalVariants=%d novelSites=%d nVariantsAtComp=%d compRate=%.2f nConcordant=%d concordantRate=%.2f")),
    ("CountVariants", "Counts different classes of variants in the sample", count_variants, count_variants_rows,
     cols("nProcessedLoci=%d nCalledLoci=%d nRefLoci=%d nVariantLoci=%d variantRate=%.8f variantRatePerBp=%.8f "
          "nSNPs=%d nMNPs=%d nInsertions=%d nDeletions=%d nComplex=%d nSymbolic=%d nMixed=%d nNoCalls=%d "
          "nHets=%d nHomRef=%d nHomVar=%d nSingletons=%d nHomDerived=%d heterozygosity=%.2e "
          "heterozygosityPerBp=%.2f hetHomRatio=%.2f indelRate=%.2e indelRatePerBp=%.2f "
          "insertionDeletionRatio=%.2f")),
    ("IndelLengthHistogram", "Indel length histogram", indel_lengths, indel_lengths_rows,
     cols("Length=%d Freq=%.2f")),
    ("IndelSummary", "Evaluation summary for indels", indel_summary, indel_summary_rows,
     cols("n_SNPs=%d n_singleton_SNPs=%d n_indels=%d n_singleton_indels=%d n_indels_matching_gold_standard=%d "
          "gold_standard_matching_rate=%s n_multiallelic_indel_sites=%s "
          "percent_of_sites_with_more_than_2_alleles=%s SNP_to_indel_ratio=%s "
          "SNP_to_indel_ratio_for_singletons=%s n_novel_indels=%d indel_novelty_rate=%s n_insertions=%s "
          "n_deletions=%s insertion_to_deletion_ratio=%s n_large_deletions=%s n_large_insertions=%s "
          "insertion_to_deletion_ratio_for_large_indels=%s n_coding_indels_frameshifting=%s "
          "n_coding_indels_in_frame=%s frameshift_rate_for_coding_indels=%s SNP_het_to_hom_ratio=%s "
          "indel_het_to_hom_ratio=%s ratio_of_1_and_2_to_3_bp_insertions=%s "
          "ratio_of_1_and_2_to_3_bp_deletions=%s")),
    ("MultiallelicSummary", "Evaluation summary for multi-allelic variants", multiallelic, multiallelic_rows,
     cols("nProcessedLoci=%d nSNPs=%d nMultiSNPs=%d processedMultiSnpRatio=%.5f variantMultiSnpRatio=%.3f "
          "nIndels=%d nMultiIndels=%d processedMultiIndelRatio=%.5f variantMultiIndelRatio=%.3f nTi=%d nTv=%d "
          "TiTvRatio=%.2f knownSNPsPartial=%d knownSNPsComplete=%d SNPNoveltyRate=%s")),
    ("TiTvVariantEvaluator", "Ti/Tv Variant Evaluator", titv, titv_rows,
     cols("nTi=%d nTv=%d tiTvRatio=%.2f nTiInComp=%d nTvInComp=%d TiTvRatioStandard=%.2f nTiDerived=%d "
          "nTvDerived=%d tiTvDerivedRatio=%.2f")),
    ("ValidationReport", "Assess site accuracy and sensitivity of callset against follow-up validation assay",
     validation, validation_rows,
     cols("nComp=%d TP=%d FP=%d FN=%d TN=%d sensitivity=%.2f specificity=%.2f PPV=%.2f FDR=%.2f "
          "CompMonoEvalNoCall=%d CompMonoEvalFiltered=%d CompMonoEvalMono=%d CompMonoEvalPoly=%d "
          "CompPolyEvalNoCall=%d CompPolyEvalFiltered=%d CompPolyEvalMono=%d CompPolyEvalPoly=%d "
          "CompFiltered=%d nDifferentAlleleSites=%d")),
    ("VariantSummary", "1000 Genomes Phase I summary of variants table", variant_summary, variant_summary_rows,
     cols("nSamples=%d nProcessedLoci=%d nSNPs=%d TiTvRatio=%.2f SNPNoveltyRate=%s nSNPsPerSample=%d "
          "TiTvRatioPerSample=%.2f SNPDPPerSample=%.1f nIndels=%d IndelNoveltyRate=%s nIndelsPerSample=%d "
          "IndelDPPerSample=%.1f nSVs=%d SVNoveltyRate=%s nSVsPerSample=%d")),
]


def read_vcf(path, contigs, track):
    """{(contig, pos): [Rec, ...]} in file order."""
    opener = gzip.open if path.endswith(".gz") else open
    out = {}
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if fields[0] not in contigs:
                continue
            out.setdefault((fields[0], int(fields[1])), []).append(Rec(fields, track))
    return out


def report(fai, evals, comps, known):
    contigs = {}
    order = []
    with open(fai) as f:
        for line in f:
            w = line.split("\t")
            contigs[w[0]] = int(w[1])
            order.append(w[0])
    P = sum(contigs.values())
    evals = sorted(evals)
    comps = sorted(comps)
    eval_names = [n for n, _ in evals]
    comp_names = [n for n, _ in comps]
    known_idx = {comp_names.index(k) for k in known}
    eval_recs = [read_vcf(p, contigs, i) for i, (_, p) in enumerate(evals)]
    comp_recs = [read_vcf(p, contigs, j) for j, (_, p) in enumerate(comps)]
    # strata: (comp track, eval track, novelty) -> per evaluator counters
    counters = {}

    def count(site):
        novel = not (site.e is not None and site.c is not None and site.ct in known_idx)
        for nov in (0, 2 if novel else 1):
            key = (site.ct, site.et, nov)
            slot = counters.setdefault(key, [None] * len(EVALUATORS))
            for k, ev in enumerate(EVALUATORS):
                slot[k] = ev[2](slot[k], site, P)

    positions = set()
    for d in eval_recs + comp_recs:
        positions.update(d.keys())
    for key in sorted(positions, key=lambda k: (order.index(k[0]), k[1])):
        for i in range(len(evals)):
            for j in range(len(comps)):
                es = eval_recs[i].get(key, [])
                cs = comp_recs[j].get(key, [])
                paired = [False] * len(cs)
                for e in es:
                    best = 0
                    partner = None
                    for q, c in enumerate(cs):
                        if e.type == 0 or c.type == 0:
                            level = 1
                        elif e.type != c.type:
                            continue
                        else:
                            level = 2 if (e.alt == c.alt and e.ref == c.ref) else 1
                        if level == 2 and best < 2:
                            partner = c
                        elif partner is None:
                            partner = c
                        best = max(best, level)
                        paired[q] = True
                    count(Site(e, i, partner, j))
                for q, c in enumerate(cs):
                    if not paired[q]:
                        count(Site(None, i, c, j))

    out = ["#:GATKReport.v1.1:%d\n" % len(EVALUATORS)]
    strata = []
    for ct in range(len(comps)):
        for et in range(len(evals)):
            for nov in range(3):
                strata.append((ct, et, nov))
    nov_names = ["all", "known", "novel"]
    for k, (name, desc, _, rows_of, columns) in enumerate(EVALUATORS):
        per = 20 if name == "IndelLengthHistogram" else 1
        present = [s for s in strata if s in counters and counters[s][k] is not None]
        out.append("#:GATKTable:%d:%d:" % (5 + len(columns), per * len(present)) + "%s:" * 5 +
                   "".join(fmt + ":" for _, fmt in columns) + ";\n")
        out.append("#:GATKTable:%s:%s\n" % (name, desc))
        out.append("\t".join([name, "CompRod", "EvalRod", "JexlExpression", "Novelty"] +
                             [c for c, _ in columns]) + "\n")
        for s in present:
            lead = "\t".join([name, comp_names[s[0]], eval_names[s[1]], "none", nov_names[s[2]]])
            for row in rows_of(counters[s][k], P):
                out.append(lead + row + "\n")
        out.append("\n")
    return "".join(out)


def main():
    fai, jobs = sys.argv[1], sys.argv[2]
    with open(jobs) as f:
        for line in f:
            words = line.rstrip("\n").split("\t")
            if not words[0]:
                continue
            evals, comps, known = [], [], []
            for w in words[1:]:
                kind, rest = w.split(":", 1)
                if kind == "known":
                    known.append(rest)
                    continue
                n, p = rest.split("=", 1)
                (evals if kind == "eval" else comps).append((n, p))
            with open(words[0], "w") as o:
                o.write(report(fai, evals, comps, known))


if __name__ == "__main__":
    main()
