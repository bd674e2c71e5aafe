#include "algo/onco/StrandBiasTNFilter.h"

#include "algo/VariantGetter.h"
#include "algo/onco/RecordValues.h"
#include "algo/onco/TNFilter.h"
#include "base/BetaBinomial.h"
#include "base/BrentOptimizer.h"
#include "base/Exception.h"
#include "base/LogMath.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <tuple>

namespace quiravel {

namespace {

constexpr double kLog10E = 0.4342944819032518;

using Probs = std::vector<double>;
using Ref = std::vector<unsigned char>;
using Groups = std::vector<std::vector<int32_t>>;

bool addNumber(std::string& text, std::vector<int32_t>& group) {
    if (text.empty()) return true;
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = strtol(s, &end, 10);
    if (end == s || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    group.push_back(static_cast<int32_t>(v));
    text.clear();
    return true;
}

// The record's AS_SB_TABLE groups: none when the key is absent; a number
// that is not an integer, or groups that do not cover REF and every ALT
// allele with two counts each, end the run.
Groups readGroups(const VariantGetter& r, bool needAll) {
    const std::string text = infoText(r, "AS_SB_TABLE");
    Groups g;
    if (text.empty()) return g;
    const VariantContext& vc = r.record();
    if (!parseAsSbTable(text, g))
        throw InvalidArgument("TNfilter: invalid AS_SB_TABLE value " + text + " at " + vc.chrom + ":" +
                              std::to_string((long)vc.pos + 1));
    if (!needAll && g.size() < 2) return g;
    if (g.size() != vc.alts.size() + 1) throwInconsistentFields(vc, "AS_SB_TABLE");
    for (const auto& group : g)
        if (group.size() < 2) throwInconsistentFields(vc, "AS_SB_TABLE");
    return g;
}

// ---- strict_strand -------------------------------------------------------------------

class StrictStrandBiasTNFilter : public BasicTNFilter {
public:
    StrictStrandBiasTNFilter(const FilterOptions& o, const FilterContext&, const std::string& name)
        : BasicTNFilter(name, PerAllele, Artifact,
                        "Evidence for alt allele is not represented in both directions"),
          min_alt_reads_per_strand(intFilterOption(o, "min_alt_reads_per_strand", 0, 0)) {}
    TNFilter* clone() const override { return new StrictStrandBiasTNFilter(*this); }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        if (min_alt_reads_per_strand == 0) return {};
        const Groups g = readGroups(r, true);
        if (g.empty()) return {};
        const VariantContext& vc = r.record();
        Probs out;
        bool judged = false;
        for (size_t i = 0; i < vc.alts.size(); ++i) {
            if (isSymbolicAllele(vc.alts[i].bases, vc.alts[i].length)) {
                out.push_back(0.0);
                continue;
            }
            judged = true;
            bool empty = false;
            // The option only switches the rule on: a strand without reads fails.
            for (int32_t v : g[i + 1])
                if (v <= 0) empty = true;
            out.push_back(empty ? 1.0 : 0.0);
        }
        if (!judged) return {};
        return out;
    }
    int32_t min_alt_reads_per_strand;
};

const OptionSpec kStrict[] = {
    {"min_alt_reads_per_strand", 1, 0, "Minimum number of ALT reads on each strand (default: 0)"}, {}};
const OptionSpec kNoOptions[] = {{}};

const TemplateTNFilterBuilder<StrictStrandBiasTNFilter> strictBuilder("Hard Strand Bias Filter", kStrict,
                                                                      kNoFileOptions);
const TemplateTNFilterBuilder<StrandBiasTNFilter> strandBiasBuilder("Model-based strad bias artifact Filter",
                                                                    kNoOptions, kNoFileOptions);

} // namespace

void addStrandBiasFilters(std::map<std::string, const TNFilterBuilder*>& r) {
    r.emplace("strict_strand", &strictBuilder);
    r.emplace("strand_bias", &strandBiasBuilder);
}

StrandBiasTNFilter::StrandBiasTNFilter(const FilterOptions&, const FilterContext& c, const std::string& name)
    : BasicTNFilter(name, PerAllele, Artifact, "Evidence for alt allele comes from one read direction only"),
      tumor_sample(c.tumor_sample), contigOrder(c.contigOrder) {
    const double shapes[5][2] = {{1, 1}, {1, 1000}, {1, 5000}, {1, 50000}, {artifact_alpha, artifact_beta}};
    error_dists.resize(5);
    for (int i = 0; i < 5; ++i) error_dists[i].init(shapes[i][0], shapes[i][1]);
}

std::vector<StrandEvidence> StrandBiasTNFilter::strandEvidence(const VariantGetter& r) const {
    const VariantContext& vc = r.record();
    const Groups g = readGroups(r, false);
    std::vector<StrandEvidence> out;
    if (g.size() < 2 || vc.alts.empty()) return out;
    bool anyPlain = false;
    for (const Allele& a : vc.alts)
        if (!isSymbolicAllele(a.bases, a.length)) anyPlain = true;
    if (!anyPlain) return out;
    out.resize(vc.alts.size());
    int32_t tf = g[0][0], tr = g[0][1];
    for (size_t i = 0; i < vc.alts.size(); ++i) {
        if (isSymbolicAllele(vc.alts[i].bases, vc.alts[i].length)) continue;
        tf += g[i + 1][0];
        tr += g[i + 1][1];
    }
    for (size_t i = 0; i < vc.alts.size(); ++i) {
        StrandEvidence& e = out[i];
        e.total_fwd = tf;
        e.total_rev = tr;
        if (isSymbolicAllele(vc.alts[i].bases, vc.alts[i].length)) continue;
        e.alt_fwd = g[i + 1][0];
        e.alt_rev = g[i + 1][1];
        const int d = std::abs(vc.alts[i].length - vc.ref.length);
        if (e.alt_fwd + e.alt_rev == 0 || d > max_indel_diff) continue;
        const BetaBinomial& E = d == 0                 ? error_dists[1]
                                : d < short_indel_diff ? error_dists[2]
                                                       : error_dists[3];
        const BetaBinomial& A = error_dists[4];
        double v[3];
        v[0] = (A.logPmf(tf, e.alt_fwd) + E.logPmf(tr, e.alt_rev)) * kLog10E + std::log10(artifact_prior / 2);
        v[1] = (A.logPmf(tr, e.alt_rev) + E.logPmf(tf, e.alt_fwd)) * kLog10E + std::log10(artifact_prior / 2);
        v[2] = log10Binomial(tf, e.alt_fwd) + log10Binomial(tr, e.alt_rev) -
               log10Binomial(tf + tr, e.alt_fwd + e.alt_rev) +
               error_dists[0].logPmf(tf + tr, e.alt_fwd + e.alt_rev) * kLog10E +
               std::log10(1 - artifact_prior);
        normalizeFromLog10(v, v + 3, false, false);
        e.p_fwd = v[0];
        e.p_rev = v[1];
    }
    return out;
}

Probs StrandBiasTNFilter::predict(const VariantGetter& r, const Ref&, Locus) const {
    Probs out;
    for (const StrandEvidence& e : strandEvidence(r)) out.push_back(e.p_fwd + e.p_rev);
    return out;
}

void StrandBiasTNFilter::learn(const VariantGetter& r, const Probs&, const std::vector<Probs>&,
                               const ProbMap&) {
    const VariantContext& vc = r.record();
    std::vector<StrandEvidence> ev = strandEvidence(r);
    int32_t rank = -1;
    if (contigOrder) {
        auto it = contigOrder->find(vc.chrom);
        if (it != contigOrder->end()) rank = it->second;
    }
    for (size_t i = 0; i < ev.size(); ++i) {
        ev[i].contig = rank;
        ev[i].contigName = vc.chrom;
        ev[i].pos = static_cast<uint32_t>(vc.pos);
        ev[i].alt = static_cast<uint32_t>(i);
        records.push_back(std::move(ev[i]));
    }
}

void StrandBiasTNFilter::merge(const TNFilter& copy) {
    const auto& other = static_cast<const StrandBiasTNFilter&>(copy).records;
    records.insert(records.end(), other.begin(), other.end());
}

void StrandBiasTNFilter::finishLearning() {
    // Engines hand their records over in an order that depends on the
    // thread count; the sums below are taken in genome order so that the
    // fit does not.
    std::stable_sort(records.begin(), records.end(), [](const StrandEvidence& a, const StrandEvidence& b) {
        return std::tie(a.contig, a.contigName, a.pos, a.alt, a.total_fwd, a.total_rev, a.alt_fwd, a.alt_rev,
                        a.p_fwd, a.p_rev) < std::tie(b.contig, b.contigName, b.pos, b.alt, b.total_fwd,
                                                     b.total_rev, b.alt_fwd, b.alt_rev, b.p_fwd, b.p_rev);
    });
    double N = 0, W = 0, D = 0, K = 0;
    std::vector<const StrandEvidence*> selected;
    for (const StrandEvidence& e : records) {
        const double w = e.p_fwd + e.p_rev;
        N += 1 - w;
        if (!(w > min_artifact_weight)) continue;
        selected.push_back(&e);
        W += w;
        D += e.total_fwd * e.p_fwd + e.total_rev * e.p_rev;
        K += e.alt_fwd * e.p_fwd + e.alt_rev * e.p_rev;
    }
    artifact_prior = (W + prior_pseudo_artifact) / (prior_pseudo_artifact + N + W + prior_pseudo_clean);
    const double mean = (K + alpha0) / (D + alpha0 + beta0);
    BrentOptimizer brent;
    brent.maxIterations = 100;
    brent.relativeTolerance = 0.01;
    brent.absoluteTolerance = 0.01;
    artifact_alpha = brent
                         .optimize([&](double a) { return alphaLogLikelihood(a, mean, selected); }, false,
                                   0.01, 100.0, alpha0)
                         .first;
    artifact_beta = (1 / mean - 1) * artifact_alpha;
    error_dists[4].init(artifact_alpha, artifact_beta);
    records.clear();
}

double StrandBiasTNFilter::alphaLogLikelihood(double alpha, double mean,
                                              const std::vector<const StrandEvidence*>& sel) {
    BetaBinomial X;
    X.init(alpha, (1 / mean - 1) * alpha);
    double sum = 0;
    for (const StrandEvidence* e : sel)
        sum += e->p_fwd * X.logPmf(e->total_fwd, e->alt_fwd) + e->p_rev * X.logPmf(e->total_rev, e->alt_rev);
    return sum;
}

bool parseAsSbTable(const std::string& input, Groups& groups) {
    groups.clear();
    std::vector<int32_t> group;
    std::string number;
    bool pending = false; // characters after the last separator
    for (char ch : input) {
        if (ch == '[' || ch == ']') continue;
        if (ch == ',' || ch == '|') {
            if (!addNumber(number, group)) return false;
            pending = false;
            if (ch == '|') {
                if (!group.empty()) groups.push_back(group);
                group.clear();
            }
            continue;
        }
        number += ch;
        pending = true;
    }
    if (pending) {
        if (!addNumber(number, group)) return false;
        if (!group.empty()) groups.push_back(group);
    }
    return true;
}

} // namespace quiravel
