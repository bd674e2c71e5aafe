#include "algo/onco/OrientationBiasModel.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <memory>

#include "base/Exception.h"
#include "base/FieldNumbers.h"
#include "base/LogMath.h"
#include "base/thread_coop.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/TextTableFile.h"

namespace quiravel {

namespace {

const std::string kColumnLine =
    "context\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\tf2r1_c\tf2r1_g\tf2r1_t\thom_ref\t"
    "germline_het\tsomatic_het\thom_var\tnum_examples\tnum_alt_examples";

constexpr double kLog10E = 0.4342944819032518;
constexpr double kImpossible = -1000000.0;
constexpr double kLnTenth = -2.302585092994046;

} // namespace

void OrientationBiasModel::initStates() {
    auto make = [](double a, double b) {
        BetaBinomial d;
        d.init(a, b);
        return d;
    };
    for (int s = 0; s < 4; ++s) {
        af_dists.push_back(make(artifact_af_alpha, artifact_af_beta));
        f1r2_dists.push_back(make(artifact_f1r2_alpha, artifact_f1r2_beta));
    }
    for (int s = 4; s < 8; ++s) {
        af_dists.push_back(make(artifact_af_alpha, artifact_af_beta));
        f1r2_dists.push_back(make(artifact_f1r2_beta, artifact_f1r2_alpha));
    }
    af_dists.push_back(make(hom_ref_af_alpha, hom_ref_af_beta));
    af_dists.push_back(make(germline_het_af, germline_het_af));
    af_dists.push_back(make(somatic_het_af_alpha, somatic_het_af_beta));
    af_dists.push_back(make(hom_ref_af_beta, hom_ref_af_alpha));
    for (int s = 8; s < 12; ++s) f1r2_dists.push_back(make(balanced_f1r2, balanced_f1r2));
}

void OrientationBiasModel::initPriors() {
    for (const std::string& c : active_contexts) {
        const int r = orientationBaseIndex(c[1]);
        StateValues p, lp;
        for (int s = 0; s < kStates; ++s) {
            const bool impossible = s == r || s == r + 4;
            p[static_cast<size_t>(s)] = impossible ? 0.0 : 0.1;
            lp[static_cast<size_t>(s)] = impossible ? kImpossible : kLnTenth;
        }
        pseudo_counts[c] = p;
        priors[c] = p;
        log_priors[c] = lp;
    }
}

void OrientationBiasModel::initLearning() {
    active_contexts = canonicalContexts();
    initPriors();
    initStates();
    for (const std::string& c : active_contexts) alt_examples[c] = ref_examples[c] = examples[c] = 0;
}

void OrientationBiasModel::posterior(const StateValues& lp, int r, int i, int32_t d, int32_t k, int32_t f,
                                     bool excludeHomRef, StateValues& v) const {
    v.fill(kImpossible);
    const bool refOnly = k == 0 && f == 0 && i == r;
    auto term = [&](int s) {
        const size_t u = static_cast<size_t>(s);
        if (refOnly) return lp[u] + af_dists[u].logPmfZero(d) + f1r2_dists[u].logPmfZero(0);
        return lp[u] + af_dists[u].logPmf(d, k) + f1r2_dists[u].logPmf(k, f);
    };
    if (i != r && i >= 0 && i < 4) {
        v[static_cast<size_t>(i)] = term(i);
        v[static_cast<size_t>(i + 4)] = term(i + 4);
    }
    for (int s = kHomRef; s <= kHomVar; ++s) v[static_cast<size_t>(s)] = term(s);
    for (double& x : v) x *= kLog10E;
    if (excludeHomRef) v[kHomRef] = -std::numeric_limits<double>::infinity();
    normalizeFromLog10(v.data(), v.data() + v.size(), false, false);
}

void OrientationBiasModel::addPosterior(const StateValues& lp, int r, int i, int32_t d, int32_t k, int32_t f,
                                        bool excludeHomRef, double weight, StateValues& sum) const {
    StateValues p;
    posterior(lp, r, i, d, k, f, excludeHomRef, p);
    for (int s = 0; s < kStates; ++s) sum[static_cast<size_t>(s)] += weight * p[static_cast<size_t>(s)];
}

OrientationBiasModel::StateValues OrientationBiasModel::stateLogLikelihoods(const std::string& context,
                                                                            char altBase, int32_t altCount,
                                                                            int32_t altF1r2, int32_t depth,
                                                                            bool excludeHomRef) const {
    const auto it = log_priors.find(context);
    if (it == log_priors.end() || context.size() < 2)
        throw RuntimeError("Un-recognized reference encountered.");
    StateValues p;
    posterior(it->second, orientationBaseIndex(context[1]), orientationBaseIndex(altBase), depth, altCount,
              altF1r2, excludeHomRef, p);
    return p;
}

std::map<std::string, OrientationBiasModel::StateValues>
OrientationBiasModel::refSitePosteriors(const DepthHistogramSet& refHist) const {
    std::map<std::string, StateValues> out;
    const DepthBins& bins = refHist.bins();
    for (const std::string& c : active_contexts) {
        StateValues& sum = out[c];
        sum.fill(0);
        const DepthHistogram* h = refHist.find(c);
        if (!h) continue;
        const StateValues& lp = log_priors.at(c);
        const int r = orientationBaseIndex(c[1]);
        for (const int32_t e : bins.edges) {
            const int32_t n = h->counts[static_cast<size_t>(bins.binOf(e))];
            if (n != 0) addPosterior(lp, r, r, e, 0, 0, false, n, sum);
        }
    }
    return out;
}

std::map<std::string, OrientationBiasModel::StateValues>
OrientationBiasModel::altHistogramPosteriors(const DepthHistogramSet& altHist) const {
    std::map<std::string, StateValues> out;
    const DepthBins& bins = altHist.bins();
    for (const std::string& c : active_contexts) {
        StateValues& sum = out[c];
        sum.fill(0);
        const StateValues& lp = log_priors.at(c);
        const int r = orientationBaseIndex(c[1]);
        for (const std::string& key : altHist.keys()) {
            if (key.compare(0, c.size(), c) != 0 || key.size() < 8) continue;
            const DepthHistogram* h = altHist.find(key);
            if (!h) continue;
            const int a = orientationBaseIndex(key[4]);
            const int32_t f = key[7] == '1' ? 1 : 0;
            for (const int32_t e : bins.edges) {
                const int32_t n = h->counts[static_cast<size_t>(bins.binOf(e))];
                if (n != 0) addPosterior(lp, r, a, e, 1, f, false, n, sum);
            }
        }
    }
    return out;
}

std::map<std::string, OrientationBiasModel::StateValues>
OrientationBiasModel::altSitePosteriors(const AltSites& altSites) const {
    std::map<std::string, StateValues> out;
    for (const std::string& c : active_contexts) {
        StateValues& sum = out[c];
        sum.fill(0);
        const auto it = altSites.find(c);
        if (it == altSites.end()) continue;
        const StateValues& lp = log_priors.at(c);
        const int r = orientationBaseIndex(c[1]);
        for (const SiteCounts& s : it->second)
            addPosterior(lp, r, orientationBaseIndex(s.alt_base), s.depth, s.alt_count, s.alt_f1r2, false,
                         1.0, sum);
    }
    return out;
}

OrientationBiasModel::CachedObservation
OrientationBiasModel::cacheObservation(int r, int i, int32_t d, int32_t k, int32_t f, double weight) const {
    CachedObservation o;
    o.weight = weight;
    o.altBase = i;
    const bool refOnly = k == 0 && f == 0 && i == r;
    const int states[6] = {i, i + 4, kHomRef, kGermlineHet, kSomaticHet, kHomVar};
    for (int j = 0; j < 6; ++j) {
        if (j < 2 && (i == r || i < 0 || i > 3)) {
            o.af[j] = o.f1r2[j] = 0;
            continue;
        }
        const size_t u = static_cast<size_t>(states[j]);
        o.af[j] = refOnly ? af_dists[u].logPmfZero(d) : af_dists[u].logPmf(d, k);
        o.f1r2[j] = refOnly ? f1r2_dists[u].logPmfZero(0) : f1r2_dists[u].logPmf(k, f);
    }
    return o;
}

void OrientationBiasModel::cachedPosterior(const StateValues& lp, int r, const CachedObservation& o,
                                           StateValues& v) const {
    // Only the possible states are normalised: the others would enter as
    // 10^(-434294...), exact zeros that add nothing to the sum but take the
    // slow underflow path of pow. Their order is kept, so the sum and the
    // probabilities are the same to the bit.
    double w[6];
    int states[6];
    int n = 0;
    const int i = o.altBase;
    if (i != r && i >= 0 && i < 4) {
        states[n] = i;
        w[n++] = (lp[static_cast<size_t>(i)] + o.af[0] + o.f1r2[0]) * kLog10E;
        states[n] = i + 4;
        w[n++] = (lp[static_cast<size_t>(i + 4)] + o.af[1] + o.f1r2[1]) * kLog10E;
    }
    for (int s = kHomRef; s <= kHomVar; ++s) {
        states[n] = s;
        w[n++] = (lp[static_cast<size_t>(s)] + o.af[s - kHomRef + 2] + o.f1r2[s - kHomRef + 2]) * kLog10E;
    }
    normalizeFromLog10(w, w + n, false, false);
    v.fill(0.0);
    for (int j = 0; j < n; ++j) v[static_cast<size_t>(states[j])] = w[j];
}

std::vector<std::string> OrientationBiasModel::learnContext(const DepthHistogramSet& refHist,
                                                            const DepthHistogramSet& altHist,
                                                            const AltSites& altSites, thread_coop* coop) {
    for (const std::string& key : refHist.keys())
        if (const DepthHistogram* h = refHist.find(key)) ref_examples[key] = h->total;
    for (const std::string& key : altHist.keys())
        if (const DepthHistogram* h = altHist.find(key)) alt_examples[key.substr(0, 3)] += h->total;
    for (const auto& kv : altSites) alt_examples[kv.first] += static_cast<int32_t>(kv.second.size());
    for (const std::string& c : active_contexts) examples[c] = alt_examples[c] + ref_examples[c];

    // Contexts learn independently of each other, so each runs its own loop
    // (on the task pool when one is given); the result is the same as
    // iterating all contexts together. The likelihood terms of every
    // observation stay the same from one iteration to the next (only the
    // priors move), so they are computed once; each iteration then adds the
    // log priors and normalises, summing in the order of the three
    // expectation steps.
    std::vector<char> stillLearning(active_contexts.size(), 1);
    auto learnOne = [&](size_t idx) {
        const std::string& c = active_contexts[idx];
        const int r = orientationBaseIndex(c[1]);
        std::array<std::vector<CachedObservation>, 3> obs;
        const DepthBins& refBins = refHist.bins();
        const DepthBins& altBins = altHist.bins();
        if (const DepthHistogram* h = refHist.find(c))
            for (const int32_t e : refBins.edges) {
                const int32_t n = h->counts[static_cast<size_t>(refBins.binOf(e))];
                if (n != 0) obs[0].push_back(cacheObservation(r, r, e, 0, 0, n));
            }
        for (const std::string& key : altHist.keys()) {
            if (key.compare(0, c.size(), c) != 0 || key.size() < 8) continue;
            const DepthHistogram* h = altHist.find(key);
            if (!h) continue;
            const int a = orientationBaseIndex(key[4]);
            const int32_t f = key[7] == '1' ? 1 : 0;
            for (const int32_t e : altBins.edges) {
                const int32_t n = h->counts[static_cast<size_t>(altBins.binOf(e))];
                if (n != 0) obs[1].push_back(cacheObservation(r, a, e, 1, f, n));
            }
        }
        const auto it = altSites.find(c);
        if (it != altSites.end())
            for (const SiteCounts& site : it->second)
                obs[2].push_back(cacheObservation(r, orientationBaseIndex(site.alt_base), site.depth,
                                                  site.alt_count, site.alt_f1r2, 1.0));
        // Entries of existing contexts only: no map changes shape here.
        StateValues& prior = priors.at(c);
        StateValues& logPrior = log_priors.at(c);
        const StateValues& pc = pseudo_counts.at(c);
        for (int iter = 1; iter <= max_iterations; ++iter) {
            StateValues sums[3];
            for (int kind = 0; kind < 3; ++kind) {
                sums[kind].fill(0);
                StateValues p;
                for (const CachedObservation& o : obs[static_cast<size_t>(kind)]) {
                    cachedPosterior(logPrior, r, o, p);
                    for (size_t i = 0; i < kStates; ++i) sums[kind][i] += o.weight * p[i];
                }
            }
            StateValues n;
            double total = 0;
            for (size_t i = 0; i < kStates; ++i) {
                n[i] = sums[0][i] + sums[1][i] + sums[2][i] + pc[i];
                total += n[i];
            }
            double change = 0;
            for (size_t i = 0; i < kStates; ++i) {
                const double v = n[i] / total;
                change += (v - prior[i]) * (v - prior[i]);
                prior[i] = v;
                logPrior[i] = std::log(v);
            }
            if (!(std::sqrt(change) > convergence_threshold)) {
                stillLearning[idx] = 0;
                return;
            }
        }
    };
    if (coop && active_contexts.size() > 1) {
        std::vector<std::future<void>> tasks;
        for (size_t i = 0; i < active_contexts.size(); ++i)
            tasks.push_back(coop->submit([&learnOne, i] { learnOne(i); }));
        // Every task ends before any failure is passed on: they all use this
        // frame.
        for (auto& t : tasks) coop->wait(t);
        for (auto& t : tasks) t.get();
    } else {
        for (size_t i = 0; i < active_contexts.size(); ++i) learnOne(i);
    }
    std::vector<std::string> next;
    for (size_t i = 0; i < active_contexts.size(); ++i)
        if (stillLearning[i]) next.push_back(active_contexts[i]);
    active_contexts.swap(next);
    std::vector<std::string> unconverged;
    for (const std::string& c : active_contexts)
        unconverged.push_back("ERROR: Reference context " + c + " failed to converge in " +
                              std::to_string(max_iterations) + " iterations.");
    return unconverged;
}

int OrientationBiasModel::f1r2State(char base) {
    switch (base) {
        case 'A': return 0;
        case 'C': return 1;
        case 'G': return 2;
        case 'T': return 3;
        default: return kNoState;
    }
}

int OrientationBiasModel::f2r1State(char base) {
    const int s = f1r2State(base);
    return s == kNoState ? kNoState : s + 4;
}

void OrientationBiasModel::writePriorTable(const std::string& path, const std::string& sample,
                                           const std::string& algoName) const {
    std::unique_ptr<OutputFile> out = OutputFile::open(path);
    FILE* f = out ? fopen(out->workingPath().c_str(), "w") : nullptr;
    if (!f) throw InvalidArgument(algoName + ": cannot open file " + path + ", " + strerror(errno));
    const bool ok = writePriorRows(f, sample);
    errno = 0;
    if (fclose(f) != 0 || !ok)
        throw RuntimeError(
            err_msg("Failed to write file %s: %s\n", path.c_str(), strerror(errno ? errno : EIO)));
    out->publish();
}

bool OrientationBiasModel::writePriorRows(FILE* f, const std::string& sample) const {
    fprintf(f, "#<METADATA>SAMPLE=%s\n", sample.c_str());
    fprintf(f, "%s\n", kColumnLine.c_str());
    static const StateValues kZero{};
    for (const std::string& x : allContexts()) {
        const std::string& c = canonicalContextOf(x);
        fprintf(f, "%s\t%s", x.c_str(), reverseComplementBases(x).c_str());
        const auto it = priors.find(c);
        const StateValues& p = it == priors.end() ? kZero : it->second;
        if (c == x) {
            for (const double v : p) fprintf(f, "\t%g", v);
        } else {
            // A context seen from the other strand: its F1R2 artifact with
            // alt b is the canonical context's F2R1 artifact with b's
            // complement, and the reverse.
            for (const char b : {'T', 'G', 'C', 'A'}) fprintf(f, "\t%g", p[4 + orientationBaseIndex(b)]);
            for (const char b : {'T', 'G', 'C', 'A'}) fprintf(f, "\t%g", p[orientationBaseIndex(b)]);
            for (size_t s = kHomRef; s <= kHomVar; ++s) fprintf(f, "\t%g", p[s]);
        }
        const auto ex = examples.find(c);
        const auto alt = alt_examples.find(c);
        fprintf(f, "\t%d\t%d\n", ex == examples.end() ? 0 : ex->second,
                alt == alt_examples.end() ? 0 : alt->second);
    }
    return ferror(f) == 0;
}

void OrientationBiasModel::readPriorTable(const std::string& path, const std::string& sample) {
    TextTableFile f(path);
    if (!f.isOpen())
        throw InvalidArgument("Cannot open orientation bias prior table file " + path + ", " +
                              strerror(errno));
    priors.clear();
    log_priors.clear();
    const std::string incomplete = "Incomplete line in orientation bias prior table file " + path;
    bool metadata = false;
    std::string line;
    while (f.next(line)) {
        if (!line.empty() && line[0] == '#') {
            metadata = true;
            // A damaged metadata line would turn the sample check off.
            if (line.compare(0, 11, "#<METADATA>") == 0 && line.compare(11, 7, "SAMPLE=") != 0)
                f.fail("a metadata line that is not #<METADATA>SAMPLE=<name>");
            const size_t s = line.find("SAMPLE=");
            if (s != std::string::npos && line.compare(s + 7, std::string::npos, sample) != 0)
                f.fail("the table is of " + line.substr(s + 7) + ", not of " + sample,
                       "Sample name in orientation bias prior table file " + path +
                           " does not match tumor sample name.");
            continue;
        }
        if (line.find("context") != std::string::npos) {
            // A column line joined with a row would hide the row; the two
            // example counts may be left out, as they may be in a row.
            if (line != kColumnLine && line != kColumnLine.substr(0, kColumnLine.find("\tnum_examples")))
                f.fail(
                    "the column line is not context, rev_comp, f1r2_a .. f1r2_t, f2r1_a .. f2r1_t, hom_ref, "
                    "germline_het, somatic_het, hom_var, num_examples, num_alt_examples (tab-separated, "
                    "the last two optional)");
            continue;
        }
        const std::vector<std::string> fields = TextTableFile::fields(line, '\t');
        // The two example counts at the end of a row may be left out.
        if (fields.size() != 2 + kStates && fields.size() != 4 + kStates)
            f.fail(std::to_string(fields.size()) + " fields where a row has 14 or 16", incomplete);
        const std::string& key = fields[0];
        if (contextIndex(key) < 0) f.fail("the context " + key + " is not three of the letters A, C, G, T");
        if (priors.count(key)) f.fail("a second row for the context " + key);
        if (fields[1] != reverseComplementBases(key))
            f.fail("the reverse complement of " + key + " is not " + fields[1]);
        StateValues v{};
        for (size_t s = 0; s < kStates; ++s)
            if (!readRealField(fields[2 + s], v[s]) || !(v[s] >= 0 && v[s] <= 1))
                f.fail("the prior " + fields[2 + s] + " is not a probability in [0, 1]",
                       "Invalid value in orientation bias prior table file " + path);
        for (size_t c = 2 + kStates; c < fields.size(); ++c) {
            int64_t count = 0;
            if (!readIntegerField(fields[c], 0, INT32_MAX, count))
                f.fail("the example count " + fields[c] + " is not a whole number of 0 or more");
        }
        StateValues lv;
        for (size_t s = 0; s < kStates; ++s) lv[s] = std::log(v[s]);
        priors[key] = v;
        log_priors[key] = lv;
    }
    if (!metadata) f.failWithoutSampleLine("Empty orientation bias prior table file " + path);
    f.close();
    for (const std::string& c : allContexts())
        if (priors.find(c) == priors.end())
            throw InvalidArgument("Missing context " + c + " in orientation bias prior table file " + path);
}

} // namespace quiravel
