#include "algo/umi/MutationRateFit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "algo/umi/AlleleHistogram.h"
#include "algo/umi/LocusAlleleCount.h"
#include "algo/umi/UMIErrorModelByBigData.h"
#include "base/Env.h"
#include "base/Timer.h"

namespace quiravel {
namespace UMI_MODEL {

namespace {

double envDouble(const char* name, double dflt) {
    const char* v = Env::get(name);
    return v ? strtod(v, nullptr) : dflt;
}

} // namespace

const MutationRateFitConfig& MutationRateFitConfig::get() {
    static const MutationRateFitConfig c = [] {
        MutationRateFitConfig r;
        r.pcr_cycle_lb = Env::getInt("pcr_cycle_lb", 5);
        r.pcr_cycle_ub = Env::getInt("pcr_cycle_ub", 50);
        r.mu_model_cutoff = envDouble("mu_model_cutoff", 1e-5);
        r.mu_cutoff = envDouble("mu_cutoff", 1e-20);
        return r;
    }();
    return c;
}

bool create_mu_model(const double u[8], std::vector<double>& mu, int debug) {
    // A list must start from a usable per-read rate: anything else would
    // build a model of no meaning.
    if (!(std::isfinite(u[1]) && u[1] > 0)) return false;
    int last = 1; // the strictly decreasing run u_1 .. u_last
    while (last < 7 && u[last + 1] < u[last]) ++last;
    if (debug)
        for (int i = 1; i <= last; ++i) fprintf(stderr, "mu %d %g\n", i, u[i]);
    const MutationRateFitConfig& cfg = MutationRateFitConfig::get();
    int c = 0;
    while (c < 6 && 2 + c <= last && u[2 + c] > 0) ++c;
    int lo, hi;
    if (c <= 1) {
        if (debug) fprintf(stderr, "create_mu_model failed for lack of data\n");
        return false;
    } else if (c <= 3) {
        lo = 2;
        hi = c + 1;
    } else if (c == 4) {
        lo = 3;
        hi = 5;
    } else if (c == 5) {
        lo = 3;
        hi = u[6] < cfg.mu_model_cutoff ? 5 : 6;
    } else {
        lo = 3;
        hi = 7;
        if (u[7] < cfg.mu_model_cutoff) hi = u[6] < cfg.mu_model_cutoff ? 5 : 6;
    }
    const int n = hi - lo + 1;
    double xbar = 0, sumLog = 0, sumI = 0;
    for (int i = lo; i <= hi; ++i) {
        xbar += i;
        sumLog += std::log(u[i]);
        sumI += i;
    }
    xbar /= n;
    double sxy = 0, sxx = 0;
    for (int i = lo; i <= hi; ++i) {
        sxy += (i - xbar) * std::log(u[i]);
        sxx += (i - xbar) * (i - xbar);
    }
    const double b = sxy / sxx, a = (sumLog - b * sumI) / n;
    if (debug) {
        double chi2 = 0;
        for (int i = lo; i <= hi; ++i) chi2 += std::pow(std::log(u[i]) - a - b * i, 2);
        fprintf(stderr, "log(mu_n) = %gn + %g, chi2 = %g, N = %d\n", b, a, chi2, n);
        fprintf(stderr, "mu_n = %gexp(%gn)\n", std::exp(a), b);
    }
    const int h = lo == 3 ? 4 : 3;
    std::vector<double> out;
    for (int i = 1; i <= 63; ++i) {
        if (i == 1) {
            out.push_back(u[1]);
            continue;
        }
        const double m = std::exp(a) * std::exp(b * i);
        bool measured = false;
        if (i <= h)
            measured = u[i - 1] > u[i];
        else if (i <= hi)
            measured = u[i] >= cfg.mu_model_cutoff && u[i - 1] > u[i];
        if (measured) {
            out.push_back(u[i]);
            continue;
        }
        if (m < cfg.mu_cutoff) break;
        if (debug && i <= 7 && u[i] > 0)
            fprintf(stderr, "mu_%d: %g --> %g, delta %g(%.1f%%)\n", i, u[i], m, m - u[i],
                    100 * (m - u[i]) / u[i]);
        out.push_back(m);
    }
    if (debug) {
        fprintf(stderr, "modeled mu:\n");
        for (size_t i = 0; i < out.size(); ++i) fprintf(stderr, "mu[%zu] = %g\n", i + 1, out[i]);
    }
    mu.swap(out);
    return true;
}

namespace {

// Families at one site, by size k = 2..8: their number and the k + 1
// buckets of the slice (count and quality), all zero without a histogram.
struct SiteRecord {
    int64_t famCount[9] = {};
    int64_t count[kAlleleHistBuckets] = {};
    int64_t qual[kAlleleHistBuckets] = {};
};

struct IndelTotals {
    int64_t nObs = 0, nDel = 0, nIns = 0;
};

void collectSites(const LocusAlleleCount& lac, bool isBase, std::vector<SiteRecord>& sites,
                  IndelTotals* tot) {
    static Timer* timer = Timer::get("LocusAlleleCount::collect");
    ScopedTimer t(timer);
    for (const auto& e : lac.statsByInterval)
        for (const AlleleCount& ac : e.second) {
            SiteRecord r;
            if (isBase) {
                const BaseAlleleCount& b = ac.base;
                for (int k = 2; k <= kMaxFamilyUnits; ++k) r.famCount[k] = b.famCount[k - 1];
                for (size_t i = 0; i < b.hist.size() && i < (size_t)kAlleleHistBuckets; ++i) {
                    r.count[i] = b.hist[i].count;
                    r.qual[i] = b.hist[i].qual;
                }
            } else {
                const IndelAlleleCount& d = ac.indel;
                if (d.major != 2) continue;
                if (tot) {
                    tot->nObs += d.nObs;
                    tot->nDel += d.nDel;
                    tot->nIns += d.nIns;
                }
                for (int k = 2; k <= kMaxFamilyUnits; ++k) r.famCount[k] = d.famCount[k - 1];
                for (size_t i = 0; i < d.hist.size() && i < (size_t)kAlleleHistBuckets; ++i)
                    r.count[i] = d.hist[i];
            }
            sites.push_back(r);
        }
}

constexpr int64_t kMinFamilies = 100000; // a size counts above this many families
constexpr int kMaxPoints = 3;

bool fitAtThreshold(const std::vector<SiteRecord>& sites, bool isBase, int64_t Nx, double px, bool bypass,
                    double u[8], int debug) {
    for (int j = 0; j < 8; ++j) u[j] = 0;
    if (debug)
        fprintf(stderr, "%s: Nx_thresh = %ld, px_thresh = %f\n", isBase ? "calc_mu_base" : "calc_mu_indel",
                (long)Nx, px);
    // The clean sites do not depend on j.
    std::vector<const SiteRecord*> clean;
    for (const SiteRecord& r : sites) {
        const int64_t n2 = r.famCount[2];
        if (n2 > Nx && r.count[alleleHistOffset(2)] >= (int64_t)std::nearbyint(px * (double)n2))
            clean.push_back(&r);
    }
    for (int j = 1; j <= 7; ++j) {
        int64_t nFam[9] = {}, nAlt[9] = {}, qual[9] = {};
        for (const SiteRecord* r : clean)
            for (int k = std::max(2, j); k <= kMaxFamilyUnits; ++k) {
                nFam[k] += r->famCount[k];
                nAlt[k] += r->count[alleleHistOffset(k) + j];
                qual[k] += r->qual[alleleHistOffset(k) + j];
            }
        int sizes = 0;
        double e[9] = {};
        for (int k = 2; k <= kMaxFamilyUnits; ++k) {
            if (nFam[k] <= kMinFamilies) continue;
            ++sizes;
            // Qualities are in half-phred steps: the error of the mean phred.
            e[k] = std::pow(10.0, -(double)qual[k] / (double)(k * nAlt[k]) / 20.0);
            if (debug) {
                if (isBase)
                    fprintf(stderr, "u%zu: %d %ld %ld %g %g\n", (size_t)j, k, (long)nFam[k], (long)nAlt[k],
                            (double)nAlt[k] / nFam[k], e[k]);
                else
                    fprintf(stderr, "u%zu: %d %ld %ld %g\n", (size_t)j, k, (long)nFam[k], (long)nAlt[k],
                            (double)nAlt[k] / nFam[k]);
            }
        }
        if (sizes <= 1) continue;
        double x[kMaxPoints], y[kMaxPoints], pe[kMaxPoints];
        int np = 0;
        for (int k = 2; k <= kMaxFamilyUnits && np < kMaxPoints; ++k) {
            if (nFam[k] <= kMinFamilies) continue;
            const double xi = k - j + 1;
            double yi = (double)nAlt[k] / (double)nFam[k];
            if (isBase) {
                // No family with j units off the major: the quality-implied
                // error is 0/0, so the size gives no point where e enters.
                if (nAlt[k] == 0 && j <= 2) continue;
                if (j == 1) {
                    yi += xi * (xi - 1) * e[k] * e[k];
                    if (!bypass && yi / xi <= e[k]) {
                        if (np == 0) continue;
                        break;
                    }
                }
            }
            x[np] = xi;
            y[np] = yi;
            pe[np] = e[k];
            ++np;
        }
        if (j == 1 && np < 2) return false;
        if (np == 0) continue;
        int first = 0, N = np;
        if (np == 3) {
            first = 1;
            N = 2;
        } else if (np == 2 && j > 1) {
            first = 1;
            N = 1;
        }
        double sxy = 0, sxx = 0, eMean = 0, e2Mean = 0;
        for (int i = first; i < first + N; ++i) {
            sxy += x[i] * y[i];
            sxx += x[i] * x[i];
            eMean += pe[i];
            e2Mean += pe[i] * pe[i];
        }
        const double slope = sxy / sxx;
        eMean /= N;
        e2Mean /= N;
        if (debug) {
            double chi2 = 0;
            for (int i = first; i < first + N; ++i) chi2 += (y[i] - slope * x[i]) * (y[i] - slope * x[i]);
            if (isBase)
                fprintf(stderr, "u%zu = %gn + %g, chi2 = %g, e = %g, N = %d\n", (size_t)j, slope, 0.0, chi2,
                        eMean, N);
            else
                fprintf(stderr, "u%zu = %gn + %g, chi2 = %g, N = %d\n", (size_t)j, slope, 0.0, chi2, N);
        }
        if (!isBase || j >= 3)
            u[j] = slope;
        else if (j == 1)
            u[j] = slope - eMean;
        else
            u[j] = slope - e2Mean / 3;
    }
    return true;
}

const int64_t kNx[] = {200, 150, 100, 50};
const double kPx[] = {0.99, 0.98, 0.97, 0.96, 0.95};

// The 20 threshold pairs of one pass; true with the rate list in mu.
bool fitPass(const std::vector<SiteRecord>& sites, bool isBase, bool bypass, double u[8],
             std::vector<double>& mu, int debug) {
    bool firstPair = true;
    for (int64_t Nx : kNx)
        for (double px : kPx) {
            if (fitAtThreshold(sites, isBase, Nx, px, bypass, u, debug)) adjustRateRatio(u);
            if (create_mu_model(u, mu, debug)) {
                if (debug && !firstPair) fprintf(stderr, "px_thresh = %f Nx_thresh = %d\n", px, (int)Nx);
                return true;
            }
            firstPair = false;
        }
    return false;
}

// The fixed-decay list of the last pair's rates, when u_1 is usable.
bool fallbackRates(const double u[8], std::vector<double>& mu) {
    if (!(std::isfinite(u[1]) && u[1] > 0)) return false;
    std::vector<double> out{u[1]};
    const bool second = std::isfinite(u[2]) && u[2] > 0;
    const double from = second ? u[2] : u[1];
    double f = 1;
    for (int t = 0; t < (second ? 5 : 6); ++t, f *= 0.1) out.push_back(from * f);
    mu.swap(out);
    return true;
}

} // namespace

void adjustRateRatio(double u[8]) {
    const MutationRateFitConfig& cfg = MutationRateFitConfig::get();
    if (u[3] > 0) u[2] = std::max(u[2], 1.5 * u[3]);
    const double r = u[1] / u[2];
    if (r > cfg.pcr_cycle_ub - 1)
        u[1] = cfg.pcr_cycle_ub * u[2];
    else if (r < cfg.pcr_cycle_lb - 1)
        u[1] = cfg.pcr_cycle_lb * u[2];
    else
        u[1] = u[1] * (1 + 1 / (r + 1));
}

bool measureRates(const LocusAlleleCount& lac, bool isBase, int64_t Nx, double px, bool bypassCheck,
                  double u[8], int debug) {
    std::vector<SiteRecord> sites;
    collectSites(lac, isBase, sites, nullptr);
    return fitAtThreshold(sites, isBase, Nx, px, bypassCheck, u, debug);
}

bool calc_mu_base(UMIBaseErrorModelByBigData& model, const LocusAlleleCount& lac) {
    const int debug = model.param().debug;
    std::vector<SiteRecord> sites;
    collectSites(lac, true, sites, nullptr);
    double u[8];
    std::vector<double> mu;
    bool ok = fitPass(sites, true, false, u, mu, debug);
    if (!ok) {
        if (debug) fprintf(stderr, "try calc_mu_base by bypassing the bq check\n");
        ok = fitPass(sites, true, true, u, mu, debug) || fallbackRates(u, mu);
    }
    if (!ok) return false;
    model.mu = mu;
    static Timer* build = Timer::get("umi model construction");
    ScopedTimer t(build);
    model.branch_model.reset();
    model.branch_model.reset(static_cast<PCRAsBranchTreeBaseErrorModel*>(
        model.createErrorModel(model.mu.data(), (int)model.mu.size())));
    return true;
}

bool calc_mu_indel(UMIIndelErrorModelByBigData& model, const LocusAlleleCount& lac) {
    const int debug = model.param().debug;
    std::vector<SiteRecord> sites;
    IndelTotals tot;
    collectSites(lac, false, sites, &tot);
    const int64_t nIndel = tot.nDel + tot.nIns;
    auto frac = [](int64_t a, int64_t b) { return b ? (double)a / (double)b : 0.0; };
    fprintf(stderr, "total nObs %ld nIndel %ld %f nDel %ld %f nIns %ld %f\n", (long)tot.nObs, (long)nIndel,
            frac(nIndel, tot.nObs), (long)tot.nDel, frac(tot.nDel, nIndel), (long)tot.nIns,
            frac(tot.nIns, nIndel));
    double u[8];
    std::vector<double> mu;
    if (!fitPass(sites, false, false, u, mu, debug) && !fallbackRates(u, mu)) return false;
    // Without a single indel the split by direction is 0/0.
    if (nIndel == 0) return false;
    model.mu = mu;
    const size_t M = mu.size();
    std::vector<double> values;
    values.reserve(2 * (M + 1));
    const double scale = 1.1111111111111112; // 10/9
    for (size_t i = 0; i < M; ++i) values.push_back(mu[i] * (double)tot.nDel / (double)nIndel / scale);
    values.push_back(0.1);
    for (size_t i = 0; i < M; ++i) values.push_back(mu[i] * (double)tot.nIns / (double)nIndel / scale);
    values.push_back(0.1);
    static Timer* build = Timer::get("umi model construction");
    ScopedTimer t(build);
    model.branch_model.reset();
    model.branch_model.reset(static_cast<PCRAsBranchTreeIndelErrorModel*>(
        model.createErrorModel(values.data(), (int)values.size())));
    return true;
}

} // namespace UMI_MODEL
} // namespace quiravel
