#include "algo/metrics/SequenceArtifactMetricsTables.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace quiravel {

namespace {

const char kBases[4] = {'A', 'C', 'G', 'T'};

const char kDetailPreTitle[] = "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tPRO_REF_BASES\tPRO_ALT_"
                               "BASES\tCON_REF_BASES\tCON_ALT_BASES\tERROR_RATE\tQSCORE";
const char kDetailBaitTitle[] = "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tFWD_CXT_REF_BASES\tFWD_"
                                "CXT_ALT_BASES\tREV_CXT_REF_BASES\tREV_CXT_ALT_BASES\tFWD_ERROR_RATE\tREV_"
                                "ERROR_RATE\tERROR_RATE\tQSCORE";
const char kSummaryTitle[] = "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tTOTAL_QSCORE\tWORST_CXT\tWORST_CXT_"
                             "QSCORE\tWORST_PRE_CXT\tWORST_PRE_CXT_QSCORE\tWORST_POST_CXT\tWORST_POST_CXT_"
                             "QSCORE\tARTIFACT_NAME";
const char kErrorTitle[] = "REF_BASE\tALT_BASE\tSUBSTITUTION\tREF_COUNT\tALT_COUNT\tSUBSTITUTION_RATE";
const char kOxoTitle[] =
    "SAMPLE_ALIAS\tLIBRARY\tCONTEXT\tTOTAL_SITES\tTOTAL_BASES\tREF_NONOXO_BASES\tREF_OXO_BASES\tREF_TOTAL_"
    "BASES\tALT_NONOXO_BASES\tALT_OXO_BASES\tOXIDATION_ERROR_RATE\tOXIDATION_Q\tC_REF_REF_BASES\tG_REF_REF_"
    "BASES\tC_REF_ALT_BASES\tG_REF_ALT_BASES\tC_REF_OXO_ERROR_RATE\tC_REF_OXO_Q\tG_REF_OXO_ERROR_RATE\tG_REF_"
    "OXO_Q";

double phred(double rate) {
    return std::round(-10.0 * std::log10(rate));
}

// Q-scores of the summary tables, as a default-configured stream writes a
// double (37, 100).
std::string qText(double q) {
    std::ostringstream s;
    s << q;
    return s.str();
}

std::string qInt(double q) {
    return std::to_string(static_cast<long long>(q));
}

std::string flankText(uint32_t code, int cs) {
    std::string s(static_cast<size_t>(cs), 'A');
    for (int i = cs - 1; i >= 0; --i) {
        s[static_cast<size_t>(i)] = kBases[code & 3];
        code >>= 2;
    }
    return s;
}

int altOf(int r, int slot) {
    return slot < r ? slot : slot + 1;
}

void appendU(std::string& s, uint64_t v) {
    char buf[24];
    snprintf(buf, sizeof buf, "\t%" PRIu64, v);
    s += buf;
}

struct SummaryRow {
    int r, a;
    double totalQ[2];
    std::string worst[2], worstPre[2], worstPost[2];
    double worstQ[2], worstPreQ[2], worstPostQ[2];
    const char* artifact[2];
};

struct ErrorRow {
    int r, a;
    int64_t refCount, altCount;
};

struct OxoRow {
    uint64_t sites = 0, total = 0, refNonOxo = 0, refOxo = 0, refTotal = 0, altNonOxo = 0, altOxo = 0;
    uint64_t cRefRef = 0, gRefRef = 0, cRefAlt = 0, gRefAlt = 0;
    double oxRate = 0, oxQ = 0, cRefRate = 0, cRefQ = 0, gRefRate = 0, gRefQ = 0;
};

} // namespace

// ---------------------------------------------------------------------------

void ArtifactCounts::assign(uint32_t contexts) {
    alt.assign(12u * contexts, ArtifactQuad());
    ref.assign(4u * contexts, ArtifactQuad());
    sites.assign(contexts, 0);
}

void ArtifactCounts::clear() {
    std::fill(alt.begin(), alt.end(), ArtifactQuad());
    std::fill(ref.begin(), ref.end(), ArtifactQuad());
    std::fill(sites.begin(), sites.end(), 0);
}

void ArtifactCounts::add(const ArtifactCounts& o) {
    for (size_t i = 0; i < alt.size() && i < o.alt.size(); ++i) alt[i].add(o.alt[i]);
    for (size_t i = 0; i < ref.size() && i < o.ref.size(); ++i) ref[i].add(o.ref[i]);
    for (size_t i = 0; i < sites.size() && i < o.sites.size(); ++i) sites[i] += o.sites[i];
}

int64_t ArtifactCounts::bytes() const {
    return static_cast<int64_t>((alt.size() + ref.size()) * sizeof(ArtifactQuad) +
                                sites.size() * sizeof(uint64_t));
}

void ContextCounts::add(const ContextCounts& o) {
    proRefBases += o.proRefBases;
    proAltBases += o.proAltBases;
    conRefBases += o.conRefBases;
    conAltBases += o.conAltBases;
    fwdCxtRefBases += o.fwdCxtRefBases;
    fwdCxtAltBases += o.fwdCxtAltBases;
    revCxtRefBases += o.revCxtRefBases;
    revCxtAltBases += o.revCxtAltBases;
}

void ContextCounts::computeRates() {
    const uint64_t t = proRefBases + proAltBases + conRefBases + conAltBases;
    if (t == 0) {
        preAdapterErrorRate = 1e-10;
    } else {
        const double diff =
            static_cast<double>(static_cast<int64_t>(proAltBases) - static_cast<int64_t>(conAltBases));
        preAdapterErrorRate = std::max(diff / static_cast<double>(t), 1e-10);
    }
    preAdapterQ = phred(preAdapterErrorRate);
    auto rate = [this](uint64_t ref, uint64_t alt) {
        const uint64_t s = ref + alt;
        return s == 0 ? minErrorRate
                      : std::max(static_cast<double>(alt) / static_cast<double>(s), minErrorRate);
    };
    fwdErrorRate = rate(fwdCxtRefBases, fwdCxtAltBases);
    revErrorRate = rate(revCxtRefBases, revCxtAltBases);
    baitBiasErrorRate = std::max(fwdErrorRate - revErrorRate, minErrorRate);
    baitBiasQ = phred(baitBiasErrorRate);
}

// ---------------------------------------------------------------------------

const std::array<const char*, 6> SequenceArtifactMetricsTables::kSuffixes = {
    ".pre_adapter_detail_metrics", ".pre_adapter_summary_metrics", ".bait_bias_detail_metrics",
    ".bait_bias_summary_metrics",  ".error_summary_metrics",       ".oxog_metrics",
};

uint32_t SequenceArtifactMetricsTables::reverseComplement(uint32_t x, int cs) {
    const uint32_t side = 1u << (2 * cs);
    auto rc = [cs](uint32_t f) {
        uint32_t out = 0;
        for (int i = 0; i < cs; ++i) {
            out = out << 2 | (3 - (f & 3));
            f >>= 2;
        }
        return out;
    };
    return rc(x % side) * side + rc(x / side);
}

std::string SequenceArtifactMetricsTables::contextText(uint32_t x, char center, int cs) {
    const uint32_t side = 1u << (2 * cs);
    return flankText(x / side, cs) + center + flankText(x % side, cs);
}

std::string SequenceArtifactMetricsTables::rateText(double rate) {
    const float scaled = static_cast<float>(rate * 1000000.0);
    const double v = static_cast<double>(std::round(scaled)) / 1000000.0;
    char buf[48];
    snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

std::array<std::string, 6> SequenceArtifactMetricsTables::build(const std::vector<ArtifactCounts>& counts,
                                                                const std::vector<std::string>& libraries,
                                                                const std::string& sampleAlias, int cs) {
    const uint32_t side = 1u << (2 * cs), K = side * side;
    std::string preDetail = std::string(kDetailPreTitle) + '\n',
                baitDetail = std::string(kDetailBaitTitle) + '\n';
    std::string preSummary = std::string(kSummaryTitle) + '\n', baitSummary = preSummary;
    std::string errors = std::string(kErrorTitle) + '\n', oxog = std::string(kOxoTitle) + '\n';
    const std::string ns(static_cast<size_t>(cs), 'N');

    std::vector<ContextCounts> table(12u * K);
    std::vector<std::string> contexts(K);
    std::vector<ContextCounts> pre(side), post(side);
    for (size_t lib = 0; lib < counts.size(); ++lib) {
        const ArtifactCounts& c = counts[lib];
        const std::string& library = libraries[lib];
        // Every record with its rates.
        for (int r = 0; r < 4; ++r)
            for (int s = 0; s < 3; ++s)
                for (uint32_t x = 0; x < K; ++x) {
                    ContextCounts& t = table[(3u * r + s) * K + x];
                    t = ContextCounts();
                    const ArtifactQuad& ref = c.ref[static_cast<size_t>(r) * K + x];
                    const ArtifactQuad& alt = c.alt[(3u * r + s) * K + x];
                    t.proRefBases = ref.pro;
                    t.conRefBases = ref.con;
                    t.fwdCxtRefBases = ref.fwd;
                    t.revCxtRefBases = ref.rev;
                    t.proAltBases = alt.pro;
                    t.conAltBases = alt.con;
                    t.fwdCxtAltBases = alt.fwd;
                    t.revCxtAltBases = alt.rev;
                    t.computeRates();
                }

        std::vector<OxoRow> oxo(K);
        std::vector<SummaryRow> summary;
        std::vector<ErrorRow> errorRows;
        for (int r = 0; r < 4; ++r) {
            for (uint32_t x = 0; x < K; ++x) contexts[x] = contextText(x, kBases[r], cs);
            for (int s = 0; s < 3; ++s) {
                const int a = altOf(r, s);
                ContextCounts total;
                std::fill(pre.begin(), pre.end(), ContextCounts());
                std::fill(post.begin(), post.end(), ContextCounts());
                uint32_t worst[2] = {0, 0};
                double worstQ[2] = {0, 0};
                for (uint32_t x = 0; x < K; ++x) {
                    const ContextCounts& t = table[(3u * r + s) * K + x];
                    const double q[2] = {t.preAdapterQ, t.baitBiasQ};
                    for (int v = 0; v < 2; ++v) {
                        if (x == 0 || q[v] < worstQ[v]) {
                            worst[v] = x;
                            worstQ[v] = q[v];
                        }
                    }
                    total.add(t);
                    pre[x / side].add(t);
                    post[x % side].add(t);

                    // Detail rows.
                    std::string row = sampleAlias + '\t' + library + '\t' + kBases[r] + '\t' + kBases[a] +
                                      '\t' + contexts[x];
                    std::string bait = row;
                    appendU(row, t.proRefBases);
                    appendU(row, t.proAltBases);
                    appendU(row, t.conRefBases);
                    appendU(row, t.conAltBases);
                    row += '\t' + rateText(t.preAdapterErrorRate) + '\t' + qInt(t.preAdapterQ) + '\n';
                    preDetail += row;
                    appendU(bait, t.fwdCxtRefBases);
                    appendU(bait, t.fwdCxtAltBases);
                    appendU(bait, t.revCxtRefBases);
                    appendU(bait, t.revCxtAltBases);
                    bait += '\t' + rateText(t.fwdErrorRate) + '\t' + rateText(t.revErrorRate) + '\t' +
                            rateText(t.baitBiasErrorRate) + '\t' + qInt(t.baitBiasQ) + '\n';
                    baitDetail += bait;

                    // The oxidation table, by C-centred context: G>T seen
                    // through its reverse complement, C>A in place.
                    if (r == 2 && a == 3) {
                        OxoRow& o = oxo[reverseComplement(x, cs)];
                        o.total = t.proRefBases + t.proAltBases + t.conRefBases + t.conAltBases;
                        o.refNonOxo = t.conRefBases;
                        o.refOxo = t.proRefBases;
                        o.refTotal = t.proRefBases + t.conRefBases;
                        o.altNonOxo = t.conAltBases;
                        o.altOxo = t.proAltBases;
                        o.oxRate = t.preAdapterErrorRate;
                        o.oxQ = t.preAdapterQ;
                        o.gRefRate = t.baitBiasErrorRate;
                        o.gRefQ = t.baitBiasQ;
                    } else if (r == 1 && a == 0) {
                        OxoRow& o = oxo[x];
                        o.cRefRef = t.fwdCxtRefBases;
                        o.gRefRef = t.revCxtRefBases;
                        o.cRefAlt = t.fwdCxtAltBases;
                        o.gRefAlt = t.revCxtAltBases;
                        o.cRefRate = t.baitBiasErrorRate;
                        o.cRefQ = t.baitBiasQ;
                    }
                }
                total.computeRates();
                for (ContextCounts& p : pre) p.computeRates();
                for (ContextCounts& p : post) p.computeRates();
                SummaryRow row;
                row.r = r;
                row.a = a;
                for (int v = 0; v < 2; ++v) {
                    auto qOf = [v](const ContextCounts& t) { return v == 0 ? t.preAdapterQ : t.baitBiasQ; };
                    uint32_t bestPre = 0, bestPost = 0;
                    for (uint32_t f = 1; f < side; ++f) {
                        if (qOf(pre[f]) < qOf(pre[bestPre])) bestPre = f;
                        if (qOf(post[f]) < qOf(post[bestPost])) bestPost = f;
                    }
                    row.totalQ[v] = qOf(total);
                    row.worst[v] = contexts[worst[v]];
                    row.worstQ[v] = worstQ[v];
                    row.worstPre[v] = flankText(bestPre, cs) + kBases[r] + ns;
                    row.worstPreQ[v] = qOf(pre[bestPre]);
                    row.worstPost[v] = ns + kBases[r] + flankText(bestPost, cs);
                    row.worstPostQ[v] = qOf(post[bestPost]);
                }
                row.artifact[0] = (r == 2 && a == 3) ? "OxoG" : (r == 1 && a == 3) ? "Deamination" : "NA";
                row.artifact[1] = (r == 2 && a == 3) ? "Gref" : (r == 1 && a == 0) ? "Cref" : "NA";
                summary.push_back(row);
                errorRows.push_back(ErrorRow{r, a,
                                             static_cast<int64_t>(total.proRefBases + total.conRefBases),
                                             static_cast<int64_t>(total.proAltBases + total.conAltBases)});
            }
        }

        for (const SummaryRow& row : summary) {
            for (int v = 0; v < 2; ++v) {
                std::string line = sampleAlias + '\t' + library + '\t' + kBases[row.r] + '\t' +
                                   kBases[row.a] + '\t' + qText(row.totalQ[v]) + '\t' + row.worst[v] + '\t' +
                                   qText(row.worstQ[v]) + '\t' + row.worstPre[v] + '\t' +
                                   qText(row.worstPreQ[v]) + '\t' + row.worstPost[v] + '\t' +
                                   qText(row.worstPostQ[v]) + '\t' + row.artifact[v] + '\n';
                (v == 0 ? preSummary : baitSummary) += line;
            }
        }
        // Each substitution together with its complement on the other strand.
        for (int j = 0; j < 6; ++j) {
            ErrorRow e = errorRows[static_cast<size_t>(j)];
            const ErrorRow& twin = errorRows[static_cast<size_t>(11 - j)];
            e.refCount += twin.refCount;
            e.altCount += twin.altCount;
            const int64_t sum = e.refCount + e.altCount;
            const double rate = sum != 0 ? static_cast<double>(e.altCount) / static_cast<double>(sum) : 0.0;
            errors += std::string(1, kBases[e.r]) + '\t' + kBases[e.a] + '\t' + kBases[e.r] + '>' +
                      kBases[e.a] + '\t' + std::to_string(e.refCount) + '\t' + std::to_string(e.altCount) +
                      '\t' + rateText(rate) + '\n';
        }
        for (uint32_t x = 0; x < K; ++x) {
            OxoRow& o = oxo[x];
            o.sites = x < c.sites.size() ? c.sites[x] : 0;
            std::string line = sampleAlias + '\t' + library + '\t' + contextText(x, 'C', cs);
            for (uint64_t v : {o.sites, o.total, o.refNonOxo, o.refOxo, o.refTotal, o.altNonOxo, o.altOxo})
                appendU(line, v);
            line += '\t' + rateText(o.oxRate) + '\t' + qInt(o.oxQ);
            for (uint64_t v : {o.cRefRef, o.gRefRef, o.cRefAlt, o.gRefAlt}) appendU(line, v);
            line += '\t' + rateText(o.cRefRate) + '\t' + qInt(o.cRefQ) + '\t' + rateText(o.gRefRate) + '\t' +
                    qInt(o.gRefQ) + '\n';
            oxog += line;
        }
    }
    std::array<std::string, 6> out = {preDetail, preSummary, baitDetail, baitSummary, errors, oxog};
    for (std::string& s : out) s += '\n';
    return out;
}

} // namespace quiravel
