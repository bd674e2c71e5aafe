#include "algo/umi/MutationRateFit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/Env.h"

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

} // namespace UMI_MODEL
} // namespace quiravel
