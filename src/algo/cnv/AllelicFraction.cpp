/*
 * Scores reference and alternate read counts at heterozygous sites and turns them into segments,
 * fitted parameters and merge weights. State flows one way: groupSitesByContig fills the sites,
 * prepare derives probes, outlier terms and the signal at bias 1 from them, and runSNPSegmentation
 * then alternates segmentSNPs with fitParameters. Sites, probes, outlier terms and signals share
 * one index, and the SNP segments are ranges of that index, so a change to the sites calls for
 * prepare again. The likelihood sums and the per-site searches go through forChunks, which may use
 * the thread pool. The merge weights are read-only and fall back from one kind of evidence to the
 * next.
 */
#include "algo/cnv/AllelicFraction.h"

#include "algo/Algo.h"
#include "algo/cnv/BetaFunctions.h"
#include "algo/cnv/CnvDebug.h"
#include "algo/cnv/OrderStatistics.h"
#include "base/Exception.h"
#include "base/LogMath.h"
#include "base/thread_coop.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#include <map>
#include <memory>

namespace quiravel {

namespace {

// n ln x with 0 ln 0 = 0: a site without reads of one allele keeps a
// defined likelihood at the edge of the fraction's range.
inline double xlogy(double n, double x) {
    // Without the test, n = 0 and x = 0 would give 0 times minus infinity, which is NaN and would
    // spoil the whole sum.
    return n == 0 ? 0 : n * std::log(x);
}

inline double lnGamma(double x) {
    return log10_detail::lgammaPositive(x);
}

// ln(e^a + e^b) with the larger term factored out, so large negative logs do not underflow to 0.
// When both are minus infinity the difference lo - hi would be NaN, hence the early return.
inline double logSumExp2(double a, double b) {
    const double hi = std::max(a, b), lo = std::min(a, b);
    if (hi == -std::numeric_limits<double>::infinity()) return hi;
    return hi + std::log1p(std::exp(lo - hi));
}

// Signal values below this floor are raised to it, so that the base-2
// logarithm of the segmentation keeps every site (a loss of heterozygosity
// has a most likely minor fraction of 0).
constexpr double kSignalFloor = 1e-3;

} // namespace

// ta puts the reference allele on the minor haplotype, tb on the major one. At lambda = 1 both
// normalisers vanish and ta is ref ln f + alt ln(1 - f). At f = 0 with alt 0 and ref 10, ta is
// minus infinity and tb is 0, so the result is 0 and not NaN.
double snpLogLikelihood(int32_t alt, int32_t ref, double lambda, double f) {
    const double n = static_cast<double>(alt) + ref;
    const double ta = xlogy(ref, f) + xlogy(ref, lambda) + xlogy(alt, 1 - f) - xlogy(n, f * lambda + 1 - f);
    const double tb = xlogy(ref, 1 - f) + xlogy(ref, lambda) + xlogy(alt, f) - xlogy(n, lambda * (1 - f) + f);
    return logSumExp2(ta, tb);
}

namespace {

// ln Gamma(x): Stirling's series for x >= 10 (error below 2e-14, one
// logarithm), the library function below. The gamma form's rho is large
// (about the bias shape plus the reference count), so this is its usual path.
inline double lnGammaFast(double x) {
    // Written as a negated comparison so that NaN also takes the library path.
    if (!(x >= 10)) return lnGamma(x);
    const double r = 1 / x, r2 = r * r;
    const double series =
        r * (1.0 / 12 - r2 * (1.0 / 360 - r2 * (1.0 / 1260 - r2 * (1.0 / 1680 - r2 * (1.0 / 1188)))));
    return (x - 0.5) * std::log(x) - x + 0.91893853320467274178 + series;
}

// The gamma form at fraction f with ln f and ln(1 - f) given, and with the
// terms that depend only on the bias distribution (alpha ln beta -
// ln Gamma(alpha)) given: a sum over sites computes them once.
double gammaForm(int32_t alt, int32_t ref, double alpha, double beta, double prior, double f, double lnF,
                 double ln1mF) {
    // Replaces the integrand over the bias by a gamma curve with the same mode and the same
    // curvature of its logarithm there, whose integral is known in closed form. The alternate
    // allele has fraction f here; callers get the other phase by passing 1 - f with the two logs
    // swapped. f must lie strictly between 0 and 1, as lambda0 divides by 1 - f.
    const double n = static_cast<double>(alt) + ref;
    const double g = (alt - alpha + 1) * (1 - f) + beta * f;
    // The positive root of the quadratic that sets the derivative of the log integrand to zero,
    // which is the mode.
    const double lambda0 =
        (std::sqrt(g * g + 4 * beta * f * (1 - f) * (alpha + ref - 1)) - g) / (2 * beta * (1 - f));
    const double w = (1 - f) / ((1 - f) * lambda0 + f);
    // Second derivative of the log integrand at the mode. A gamma of shape rho and rate tau has
    // its mode at (rho - 1) / tau = lambda0 and this same curvature.
    const double kappa = n * w * w - (alpha + ref - 1) / (lambda0 * lambda0);
    const double rho = 1 - kappa * lambda0 * lambda0;
    const double tau = -kappa * lambda0;
    // The value at the mode, divided by the matched gamma's unnormalised value there and
    // multiplied by its integral, Gamma(rho) / tau^rho. The zero-count tests keep a log of minus
    // infinity from turning into NaN.
    return prior + (alt == 0 ? 0 : alt * lnF) + (ref == 0 ? 0 : ref * ln1mF) +
           (alpha + ref - rho) * std::log(lambda0) + (tau - beta) * lambda0 -
           n * std::log((1 - f) * lambda0 + f) + lnGammaFast(rho) - rho * std::log(tau);
}

} // namespace

// Single-site entry point that works out the prior term and both logs itself; the segment sums
// call gammaForm directly to share them.
double gammaBiasLogLikelihood(int32_t alt, int32_t ref, double alpha, double beta, double f) {
    return gammaForm(alt, ref, alpha, beta, alpha * std::log(beta) - lnGamma(alpha), f, std::log(f),
                     std::log(1 - f));
}

double hodgesLehmannShift(const std::vector<double>& p, const std::vector<double>& q) {
    std::vector<double> d;
    // Every pair is stored, so memory grows with the product of the sizes: two segments of 1000
    // values need a million doubles.
    d.reserve(p.size() * q.size());
    for (double a : p)
        for (double b : q) d.push_back(a - b);
    return median(d.data(), d.size(), true);
}

std::pair<double, double> mergeWeightsFromShifts(const std::vector<double>& l, const std::vector<double>& m,
                                                 const std::vector<double>& r) {
    const double a = hodgesLehmannShift(l, m), b = hodgesLehmannShift(m, r);
    // Two zero shifts would make the shares below 0 / 0.
    if (a == 0 && b == 0) return {0.5, 0.5};
    // Shifts of one sign mean the middle lies between its neighbours, and the nearer one gets the
    // larger share: a = 0.1 and b = 0.3 give (0.75, 0.25).
    if (a * b >= 0) return {std::fabs(b / (a + b)), std::fabs(a / (a + b))};
    // Opposite signs mean the middle is a peak or a dip, so the nearer neighbour takes all the
    // weight: a = 0.1 and b = -0.3 give (1, 0). A tie goes to the right.
    return std::fabs(b) > std::fabs(a) ? std::make_pair(1.0, 0.0) : std::make_pair(0.0, 1.0);
}

std::vector<double> targetValues(const JointSegment& s) {
    std::vector<double> v;
    // Leaves before targetSource is dereferenced, so a segment without targets needs no source.
    if (s.targetCount <= 0) return v;
    const std::vector<double>& all = s.targetSource->values();
    v.assign(all.begin() + s.firstTarget, all.begin() + s.endTarget);
    return v;
}

std::pair<double, double> copyRatioMergeWeights(const JointSegment& l, const JointSegment& m,
                                                const JointSegment& r) {
    // The -1 pair means "no evidence": it can never pass the 0.55 test in neighbourWeights, which
    // then tries its next criterion.
    if (l.targetCount == 0 || m.targetCount == 0 || r.targetCount == 0) return {-1, -1};
    return mergeWeightsFromShifts(targetValues(l), targetValues(m), targetValues(r));
}

std::pair<double, int32_t> altAlleleFraction(int32_t ref, int32_t alt) {
    const int32_t depth = ref + alt;
    if (depth == 0) throw RuntimeError("Failed to estimate Alt allele fraction.");
    return {static_cast<double>(alt) / depth, depth};
}

namespace {

// The share of `sorted` at or below x as the distance uses it: (j + 1) / m at
// a value equal to x found by binary search, else the number below x / m.
double ecdfAt(const std::vector<double>& sorted, double x) {
    long low = 0, high = static_cast<long>(sorted.size()) - 1;
    // On a miss, low ends as the number of entries below x: for {1, 3, 5} and x = 4 it stops at 2,
    // giving 2/3.
    while (low <= high) {
        const long mid = (low + high) / 2;
        if (x > sorted[mid])
            low = mid + 1;
        else if (x < sorted[mid])
            high = mid - 1;
        else
            return static_cast<double>(mid + 1) / sorted.size();
    }
    return static_cast<double>(low) / sorted.size();
}

} // namespace

// Takes copies because it sorts them. The gap is checked at the points of both samples, since the
// largest one can sit at a step of either; {1, 2} against {3, 4} gives 1.
double ksDistance(std::vector<double> a, std::vector<double> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::fabs(static_cast<double>(i + 1) / a.size() - ecdfAt(b, a[i])));
    for (size_t j = 0; j < b.size(); ++j)
        d = std::max(d, std::fabs(static_cast<double>(j + 1) / b.size() - ecdfAt(a, b[j])));
    return d;
}

// ---- AllelicFraction --------------------------------------------------------

namespace {

// Fewer sites than this per task cost more to hand over than to sum.
constexpr size_t kSitesPerTask = 1024;

} // namespace

void AllelicFraction::forChunks(const std::vector<size_t>& weights,
                                const std::function<void(size_t, size_t)>& body) const {
    size_t total = 0;
    for (size_t w : weights) total += w;
    const int threads = coop ? coop->numThreads() : 1;
    // Runs inline without a pool, for little work or when there are fewer than two entries to
    // divide; an empty list still calls body(0, 0). Past this point runs has at least one element,
    // so runs[0] exists.
    if (threads <= 1 || total < minParallelWork || weights.size() < 2) {
        body(0, weights.size());
        return;
    }
    // Contiguous runs of about equal weight; each task writes only its own
    // entries, and the caller adds them in order, so the result is the same
    // at any thread count.
    const size_t per = std::max(kSitesPerTask, total / (2 * static_cast<size_t>(threads)) + 1);
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t b = 0, acc = 0, i = 0; i < weights.size(); ++i) {
        acc += weights[i];
        // The last entry closes its run whatever its weight, so no entry is left out. With 4
        // threads and a total of 40000 a run closes at 5001, giving at most 8 runs.
        if (acc >= per || i + 1 == weights.size()) {
            runs.emplace_back(b, i + 1);
            b = i + 1, acc = 0;
        }
    }
    // The calling thread (outside the pool) sums the first run itself.
    std::vector<std::future<void>> tasks;
    for (size_t k = 1; k < runs.size(); ++k)
        tasks.push_back(coop->submit([&body, r = runs[k]] { body(r.first, r.second); }));
    // An exception from the first run is held back, because the queued tasks still refer to body,
    // which must outlive them.
    std::exception_ptr failure;
    try {
        body(runs[0].first, runs[0].second);
    } catch (...) {
        failure = std::current_exception();
    }
    // All tasks finish before any get, which may throw and leave the function. A task's exception
    // takes precedence over the one from the calling thread's run.
    for (auto& t : tasks) coop->wait(t);
    for (auto& t : tasks) t.get();
    if (failure) std::rethrow_exception(failure);
}

std::vector<size_t> AllelicFraction::segmentWeights() const {
    std::vector<size_t> w;
    const size_t n = snpSegments ? snpSegments->segments().size() : 0;
    for (size_t s = 0; s < n; ++s) {
        const auto r = siteRange(s);
        // An empty segment counts as 1 so that it still adds to the weight of its run.
        w.push_back(r.second > r.first ? static_cast<size_t>(r.second - r.first) : 1);
    }
    return w;
}

AllelicFraction::AllelicFraction() {
    optimizer.maxIterations = 1000;
    optimizer.relativeTolerance = 0.001;
    optimizer.absoluteTolerance = 0.001;
}

// The copy starts at a contig's first site and stops where the name changes, so incoming has to
// hold each contig as one unbroken run. Byte order puts chr10 before chr2.
void AllelicFraction::groupSitesByContig() {
    contigNames.clear();
    std::map<std::string, size_t> first;
    for (size_t i = 0; i < incoming.size(); ++i) {
        if (i == 0 || incoming[i].contig != incoming[i - 1].contig) {
            contigNames.push_back(incoming[i].contig);
            first.emplace(incoming[i].contig, i);
        }
    }
    sortedNames = contigNames;
    std::sort(sortedNames.begin(), sortedNames.end());
    sortedNames.erase(std::unique(sortedNames.begin(), sortedNames.end()), sortedNames.end());
    sites.clear();
    for (const std::string& name : sortedNames)
        for (size_t i = first[name]; i < incoming.size() && incoming[i].contig == name; ++i)
            sites.push_back(incoming[i]);
}

void AllelicFraction::prepare() {
    probes.clear();
    probes.reserve(sites.size());
    for (const HetSite& s : sites) {
        TargetRecord t;
        // The sites stay unchanged from here on, so their names can be borrowed.
        t.contig = s.contig.c_str();
        t.start = s.position;
        t.end = s.position + 1;
        t.strand = 0;
        t.name = s.contig + "_" + std::to_string(s.position);
        probes.push_back(std::move(t));
    }
    // The optimiser is a public member, so its settings are put back before the signal search
    // below uses them.
    optimizer.maxIterations = 1000;
    optimizer.relativeTolerance = 0.001;
    optimizer.absoluteTolerance = 0.001;
    // ln B(alt + 1, ref + 1): the outlier term of each site, fixed by its counts.
    uniformTerms_.clear();
    // B(alt + 1, ref + 1) is the integral of x^alt (1 - x)^ref over 0 to 1, so an outlier's allele
    // fraction counts as uniform. One read of each allele gives ln(1/6).
    for (const HetSite& s : sites)
        uniformTerms_.push_back(lnGamma(s.altCount + 1.0) + lnGamma(s.refCount + 1.0) -
                                lnGamma(s.altCount + s.refCount + 2.0));
    // segmentationSignal returns a non-empty cache when the bias matches, so it must be emptied
    // first or the signal of earlier sites could come back.
    cachedSignal.clear();
    cachedSignal = segmentationSignal(1.0);
    cachedBias = 1.0;
    cnvRandom.setSeed(42);
}

// Segment bounds index the probes, which prepare builds one per site in the same order, so they
// serve as site indices too.
std::pair<int, int> AllelicFraction::siteRange(size_t s) const {
    const Segment& g = snpSegments->segments()[s];
    return {g.start, g.end};
}

namespace {

// One site's term: the outlier, minor and major components (the last two
// given as their gamma forms) added in log space.
inline double siteTerm(double xOut, double lnHalf, double gF, double gG) {
    const double xF = lnHalf + gF, xG = lnHalf + gG;
    const double m = std::max(xOut, std::max(xF, xG));
    // When all three terms are minus infinity the differences below would be NaN, so the value is
    // returned as it is.
    if (m == -std::numeric_limits<double>::infinity() || std::isnan(m)) return m;
    return m + std::log(std::exp(xOut - m) + std::exp(xF - m) + std::exp(xG - m));
}

} // namespace

double AllelicFraction::segmentLogLikelihood(size_t s, double mu, double variance, double pi,
                                             double f) const {
    const auto range = siteRange(s);
    if (range.first >= range.second) return 0;
    // Shape and rate of the gamma with mean mu and the given variance: mu = 1 and variance 0.1
    // give 10 and 10.
    const double alpha = mu * mu / variance, beta = mu / variance;
    const double lnPi = std::log(pi), lnHalf = std::log((1 - pi) / 2);
    const double prior = alpha * std::log(beta) - lnGamma(alpha);
    const double lnF = std::log(f), ln1mF = std::log(1 - f);
    double sum = 0;
    for (int i = range.first; i < range.second; ++i) {
        const int32_t alt = sites[i].altCount, ref = sites[i].refCount;
        sum +=
            siteTerm(lnPi + uniformTerms_[i], lnHalf, gammaForm(alt, ref, alpha, beta, prior, f, lnF, ln1mF),
                     gammaForm(alt, ref, alpha, beta, prior, 1 - f, ln1mF, lnF));
    }
    return sum;
}

std::function<double(double)> AllelicFraction::outlierLikelihood(double mu, double variance) const {
    // The gamma forms do not depend on the outlier probability: computed once
    // per site and segment, they give logLikelihood's values bit for bit.
    const size_t n = snpSegments ? snpSegments->segments().size() : 0;
    // Held by shared pointer so that copies of the returned function share one table.
    auto forms = std::make_shared<std::vector<std::vector<std::pair<double, double>>>>(n);
    const double alpha = mu * mu / variance, beta = mu / variance;
    const double prior = alpha * std::log(beta) - lnGamma(alpha);
    for (size_t s = 0; s < n; ++s) {
        const auto range = siteRange(s);
        const double f = minorFractions[s], lnF = std::log(f), ln1mF = std::log(1 - f);
        for (int i = range.first; i < range.second; ++i) {
            const int32_t alt = sites[i].altCount, ref = sites[i].refCount;
            (*forms)[s].emplace_back(gammaForm(alt, ref, alpha, beta, prior, f, lnF, ln1mF),
                                     gammaForm(alt, ref, alpha, beta, prior, 1 - f, ln1mF, lnF));
        }
    }
    // The forms are a snapshot of the current minor fractions, but the site ranges and outlier
    // terms are read through this object at each call. The function must therefore be used before
    // the segments are replaced and while the object lives.
    return [this, forms](double pi) {
        const double lnPi = std::log(pi), lnHalf = std::log((1 - pi) / 2);
        double total = 0;
        for (size_t s = 0; s < forms->size(); ++s) {
            const int first = siteRange(s).first;
            // Summing by segment first keeps the order of additions of logLikelihood, which the
            // bit-for-bit match depends on.
            double sum = 0;
            for (size_t k = 0; k < (*forms)[s].size(); ++k)
                sum += siteTerm(lnPi + uniformTerms_[first + k], lnHalf, (*forms)[s][k].first,
                                (*forms)[s][k].second);
            total += sum;
        }
        return total;
    };
}

double AllelicFraction::logLikelihood(double mu, double variance, double pi) const {
    const std::vector<size_t> weights = segmentWeights();
    // One slot per segment, added up in order afterwards, so that threads share no running total
    // and rounding does not depend on scheduling.
    std::vector<double> terms(weights.size());
    forChunks(weights, [&](size_t from, size_t to) {
        for (size_t s = from; s < to; ++s)
            terms[s] = segmentLogLikelihood(s, mu, variance, pi, minorFractions[s]);
    });
    double sum = 0;
    for (double t : terms) sum += t;
    return sum;
}

void AllelicFraction::initializeMinorFractions() {
    std::vector<double> f;
    const size_t n = snpSegments ? snpSegments->segments().size() : 0;
    for (size_t s = 0; s < n; ++s) {
        const auto range = siteRange(s);
        if (range.first >= range.second) {
            f.push_back(0.5);
            continue;
        }
        double expected = 0, depth = 0;
        for (int i = range.first; i < range.second; ++i) {
            const double alt = sites[i].altCount, ref = sites[i].refCount;
            // c weighs the alternate allele as the minor one, 1 - c the reference. For alt 2, ref
            // 8 and c = 0.9 the expected minor count is 0.9 * 2 + 0.1 * 8 = 2.6.
            const double c = incompleteBeta(alt + 1, ref + 1, 0.5);
            expected += c * alt + (1 - c) * ref;
            depth += alt + ref;
        }
        // The added counts pull thin segments towards 0.5 and keep the start above 0: the 2.6 of
        // 10 reads above becomes 3.6 / 12 = 0.3.
        f.push_back((expected + 1) / (depth + 2));
    }
    minorFractions.swap(f);
}

void AllelicFraction::fitParameters() {
    meanBias = 1.0, biasVariance = 0.1, outlierProbability = 0.01;
    cachedBias = 1.0;
    // Sizes the fractions to the current segments; the sums index them by segment, so this must
    // come before the first likelihood call.
    initializeMinorFractions();
    double previous = 0;
    for (int r = 1;; ++r) {
        // The three global parameters are each searched with the other two at their values from
        // the start of the round, then replaced together; the segment fractions after that use the
        // new values.
        const double mu = meanBias, v = biasVariance, pi = outlierProbability;
        const double mu2 =
            optimizer.optimize([&](double x) { return logLikelihood(x, v, pi); }, false, 0, 5, mu).first;
        const double v2 =
            optimizer.optimize([&](double x) { return logLikelihood(mu, x, pi); }, false, 0, 1, v).first;
        const double pi2 = optimizer.optimize(outlierLikelihood(mu, v), false, 0, 0.1, pi).first;
        meanBias = mu2, biasVariance = v2, outlierProbability = pi2;
        std::vector<double> f(minorFractions.size());
        for (size_t s = 0; s < f.size(); ++s)
            f[s] = optimizer
                       .optimize([&](double x) { return segmentLogLikelihood(s, mu2, v2, pi2, x); }, false, 0,
                                 0.5, minorFractions[s])
                       .first;
        minorFractions.swap(f);
        const double l = logLikelihood(meanBias, biasVariance, outlierProbability);
        // Ends when a round changes the log-likelihood by less than 0.5, or after 50 rounds. The
        // first round has no earlier value to compare with.
        if (r > 1 && (std::fabs(l - previous) < 0.5 || r == 50)) break;
        previous = l;
    }
}

std::vector<double> AllelicFraction::segmentationSignal(double lambda) const {
    // Only prepare fills the cache, at bias 1; a signal for another bias is computed afresh and
    // not kept.
    if (!cachedSignal.empty() && std::fabs(lambda - cachedBias) < 1e-8) return cachedSignal;
    std::vector<double> out(sites.size());
    // One independent search per site, in blocks of 64 sites; a search costs
    // about as much as 16 terms of a density sum.
    forChunks(std::vector<size_t>((sites.size() + 63) / 64, 64 * 16), [&](size_t from, size_t to) {
        // Entries are blocks here, so they are scaled back to site indices, and the last block is
        // cut at the end of the sites. With the default minParallelWork of 16384 and 1024 per
        // block, the pool is used from 961 sites on.
        for (size_t i = from * 64; i < std::min(to * 64, sites.size()); ++i) {
            const int32_t alt = sites[i].altCount, ref = sites[i].refCount;
            double c = altAlleleFraction(ref, alt).first;
            // Folds the observed fraction into the search range of 0 to 0.5 as its starting point.
            // A site without reads has already thrown in the line before.
            if (c >= 0.5) c = 1 - c;
            const double f = optimizer
                                 .optimize([&](double x) { return snpLogLikelihood(alt, ref, lambda, x); },
                                           false, 0, 0.5, c)
                                 .first;
            out[i] = std::max(f, kSignalFloor);
        }
    });
    return out;
}

void AllelicFraction::writeDebug(const char* base, const std::function<void(FILE*)>& body) const {
    const std::string path = Algo::tempfile("", debugPath + "_" + base, 0);
    FILE* f = fopen(path.c_str(), "w");
    if (!f) throw RuntimeError(err_msg("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
    body(f);
    // Output is buffered, so a write error such as a full disk may show only on closing.
    if (fclose(f) != 0)
        throw RuntimeError(err_msg("Failed to close file %s: %s\n", path.c_str(), strerror(errno)));
}

void AllelicFraction::segmentSNPs() {
    signal_ = segmentationSignal(meanBias);
    if (cnvDebugLevel)
        writeDebug("segmentation_signal", [&](FILE* f) {
            for (size_t i = 0; i < sites.size(); ++i)
                fprintf(f, "%s\t%u\t%g\n", sites[i].contig.c_str(), sites[i].position, signal_[i]);
        });
    std::vector<const TargetRecord*> pointers;
    pointers.reserve(probes.size());
    for (const TargetRecord& t : probes) pointers.push_back(&t);
    // From here until the next fitParameters the minor fractions still belong to the previous
    // segments and may differ in number.
    snpSegments = std::make_unique<Segments>();
    snpSegments->setData(pointers, signal_.data());
    snpSegments->prepare(true, true);
    snpSegments->segmentContigs();
    if (cnvDebugLevel)
        writeDebug("segments", [&](FILE* f) {
            for (const Segment& g : snpSegments->segments())
                fprintf(f, "%s\t%u\t%u\t%d\n", g.contig.c_str(), probes[g.start].start,
                        probes[g.end - 1].start, g.call);
        });
}

void AllelicFraction::runSNPSegmentation(int limit) {
    std::vector<std::vector<int>> seen;
    for (int k = 0;;) {
        segmentSNPs();
        std::vector<int> breaks;
        const std::vector<Segment>& list = snpSegments->segments();
        for (size_t s = 0; s + 1 < list.size(); ++s) breaks.push_back(list[s].end);
        // Compares with every earlier set and not just the last, so a cycle such as A, B, A also
        // ends the loop.
        if (std::find(seen.begin(), seen.end(), breaks) != seen.end()) break;
        seen.push_back(std::move(breaks));
        // limit counts distinct breakpoint sets, and no fit follows the last segmentation: a limit
        // of 3 allows three segmentations and two fits. Zero or less never matches, leaving a
        // repeat as the only way out.
        if (++k == limit) break;
        fitParameters();
    }
    if (cnvDebugLevel) {
        fputs("SNP segmentation result:\n", stderr);
        size_t i = 0;
        for (const Segment& g : snpSegments->segments())
            fprintf(stderr, "%zu: %s %u -> %u\n", i++, g.contig.c_str(), probes[g.start].start,
                    probes[g.end - 1].end);
    }
}

std::pair<double, double> AllelicFraction::ksWeights(const JointSegment& l, const JointSegment& m,
                                                     const JointSegment& r) const {
    if (l.siteCount <= 0 || m.siteCount <= 0 || r.siteCount <= 0) return {-1, -1};
    std::vector<double> values[3], weights[3];
    const JointSegment* segs[3] = {&l, &m, &r};
    for (int k = 0; k < 3; ++k)
        for (int i = segs[k]->firstSite; i < segs[k]->endSite; ++i) {
            values[k].push_back(altAlleleFraction(sites[i].refCount, sites[i].altCount).first);
            // Uses the signal at bias 1, not the one last segmented. The signal's floor of 0.001
            // keeps the inverse at 1000 or below.
            weights[k].push_back(1 / cachedSignal[i]);
        }
    if (values[0].size() >= 2 && values[1].size() >= 2 && values[2].size() >= 2) {
        const double d1 = ksDistance(values[0], values[1]), d2 = ksDistance(values[1], values[2]);
        if (std::fabs(d1) < 1e-8 && std::fabs(d2) < 1e-8) return {0.5, 0.5};
        // Distances that are nearly equal, or both at 0.95 or more, do not tell the neighbours
        // apart; the shifts of the inverse signal decide then.
        if (std::fabs(d1 - d2) > 0.05 && (d1 < 0.95 || d2 < 0.95)) {
            const double nl = values[0].size(), nm = values[1].size(), nr = values[2].size();
            // Scales each distance by its sample sizes, so that one from few sites counts for
            // less. With 50 sites in each segment, d1 = 0.2 and d2 = 0.6 become 1 and 3, giving
            // (0.75, 0.25).
            const double a = d1 * std::sqrt(nl * nm / (nl + nm)), b = d2 * std::sqrt(nm * nr / (nm + nr));
            return {b / (a + b), a / (a + b)};
        }
    }
    return mergeWeightsFromShifts(weights[0], weights[1], weights[2]);
}

std::pair<double, double> AllelicFraction::neighbourWeights(const JointSegment& l, const JointSegment& m,
                                                            const JointSegment& r) const {
    std::pair<double, double> w = ksWeights(l, m, r);
    // A side must hold more than 0.55 for the criterion to count; near ties and the -1 pair move
    // on to copy ratio and then to distance.
    if (std::max(w.first, w.second) > 0.55) return w;
    w = copyRatioMergeWeights(l, m, r);
    if (std::max(w.first, w.second) > 0.55) return w;
    // Unsigned gaps, as positions are unsigned.
    const double gl =
        static_cast<uint32_t>(static_cast<uint32_t>(m.start) + 1u - static_cast<uint32_t>(l.end));
    const double gr =
        static_cast<uint32_t>(static_cast<uint32_t>(r.start) + 1u - static_cast<uint32_t>(m.end));
    // The nearer neighbour gets the larger share: gaps of 100 to the left and 300 to the right
    // give (0.75, 0.25).
    return {gr / (gl + gr), gl / (gl + gr)};
}

} // namespace quiravel
