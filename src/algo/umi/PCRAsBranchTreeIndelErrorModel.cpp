/*
 * Scores the length shifts of a family by treating the reads with the same shift as one clade.
 * initBranch expands the rate list into one probability table per clade size; accumSingles counts
 * the reads per shift and multiplies table entries into L, with pairs reduced to singles first and
 * lists of fewer than two left to the base class. initBranch must run, directly or through read,
 * before any scoring.
 */
#include "algo/umi/PCRAsBranchTreeIndelErrorModel.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "algo/umi/ModelRecordIO.h"

namespace quiravel {
namespace UMI_MODEL {

namespace {

std::vector<Obs1>& pairScratch() {
    thread_local std::vector<Obs1> v;
    return v;
}

std::vector<int>& countScratch() {
    thread_local std::vector<int> v;
    return v;
}

} // namespace

void PCRAsBranchTreeIndelErrorModel::initBranch(int len, const double* rates, int count) {
    assert(count >= 2);
    mu.assign(rates, rates + count);
    const int h = count / 2;
    // For 20 rates h is 10: deletions take mu[0] and the extension mu[9], insertions mu[10] and
    // mu[19].
    const double ins[2] = {mu[h], mu[2 * h - 1]}, del[2] = {mu[0], mu[h - 1]};
    init(ins, del, len, nullptr);
    half = h;
    // These point into mu's storage and must be set again whenever mu is reassigned.
    del_mu = &mu[0];
    ins_mu = &mu[h];
    // The sum over all lengths, mu + mu * ext + ...: 0.01 with extension 0.2 gives 0.0125.
    del_rate_sum = mu[0] / (1 - del_ext_rate);
    ins_rate_sum = mu[h] / (1 - ins_ext_rate);
    indel_rate_sum = del_rate_sum + ins_rate_sum;
    clade_tables.assign(h, std::vector<double>(2 * dim - 1));
    log_clade_tables.assign(h, std::vector<double>(2 * dim - 1));
    for (int t = 1; t <= h; ++t)
        for (int d = 1 - dim; d <= dim - 1; ++d) {
            // Shift d sits at index d + dim - 1. No shift means that all t reads escaped an indel;
            // a deletion of 3 costs the clade's rate times the extension rate squared.
            double v;
            if (d == 0)
                v = std::pow(1 - indel_rate_sum, t);
            else if (d < 0)
                v = del_mu[t - 1] * std::pow(del_ext_rate, -d - 1);
            else
                v = ins_mu[t - 1] * std::pow(ins_ext_rate, d - 1);
            clade_tables[t - 1][d + dim - 1] = v;
            log_clade_tables[t - 1][d + dim - 1] = std::log10(v);
        }
}

double PCRAsBranchTreeIndelErrorModel::clade(int t, int d) const {
    // Sizes above half share the last table; t must be at least 1, which the callers here ensure.
    const std::vector<double>& T = clade_tables[std::min(t, half) - 1];
    int i = dim - 1 + d;
    if (i < 0) i = 0;
    if (i >= (int)T.size()) i = (int)T.size() - 1;
    return T[i];
}

void PCRAsBranchTreeIndelErrorModel::accumSingles(const std::vector<Obs1>& obs, double* L) const {
    if (obs.size() < 2) {
        IndelErrorModel::accumSingles(obs, L);
        return;
    }
    std::vector<int>& c = countScratch();
    c.assign(dim, 0);
    // The byte is a signed shift, and shifts beyond n fold into the end states: 253 is -3, and
    // with n = 2 it lands on state 0.
    for (const Obs1& o : obs) c[std::min(std::max(n + (int8_t)o[0], 0), 2 * n)]++;
    int modal = 0;
    for (int s = 1; s < dim; ++s)
        if (c[s] > c[modal]) modal = s;
    const int N = (int)obs.size();
    for (int x = 0; x < dim; ++x) {
        double f = 1;
        // A unanimous family is one clade, so a single lookup replaces the scan.
        if (c[modal] == N) {
            f = clade(N, modal - x);
        } else {
            for (int s = 0; s < dim; ++s)
                if (c[s] > 0) f *= clade(c[s], s - x);
        }
        L[x] *= f;
    }
}

void PCRAsBranchTreeIndelErrorModel::accumPairs(const std::vector<Obs2>& obs, double* L) const {
    if (obs.size() < 2) {
        IndelErrorModel::accumPairs(obs, L);
        return;
    }
    accumObservations(nullptr, &obs, L);
}

void PCRAsBranchTreeIndelErrorModel::accumObservations(const std::vector<Obs1>* singles,
                                                       const std::vector<Obs2>* pairs, double* L) const {
    if (!singles && !pairs) return;
    // Only agreeing pairs are kept, each counting as one read with the first quality.
    std::vector<Obs1>& v = pairScratch();
    v.clear();
    if (singles) v.insert(v.end(), singles->begin(), singles->end());
    if (pairs)
        for (const Obs2& p : *pairs)
            if (p[0] == p[2]) v.push_back({p[0], p[1]});
    accumSingles(v, L);
}

void PCRAsBranchTreeIndelErrorModel::statePriorsPow(int k, double* out) const {
    if (dim <= 0 || k <= 0) return;
    for (int x = 0; x < dim; ++x) out[x] *= clade(k, n - x);
}

bool PCRAsBranchTreeIndelErrorModel::write(std::ostream& out) const {
    bool ok = putI32(out, n) && putI32(out, (int32_t)mu.size());
    for (size_t i = 0; ok && i < mu.size(); ++i) ok = putF64(out, mu[i]);
    return ok;
}

bool PCRAsBranchTreeIndelErrorModel::read(std::istream& in) {
    int32_t len, m;
    if (!getI32(in, &len) || len < 0 || len > kMaxRecordLength) return false;
    if (!getI32(in, &m) || m < 2 || m > kMaxRates || m % 2) return false;
    std::vector<double> r(m);
    for (double& x : r)
        if (!getF64(in, &x) || !std::isfinite(x) || x < 0 || x >= 1) return false;
    // The check below is negated so that a NaN fails it too.
    const int h = m / 2;
    // No room left for "no indel" makes every table entry meaningless.
    if (!(indelShiftProb(0, r[h], r[m - 1], r[0], r[h - 1]) > 0)) return false;
    initBranch(len, r.data(), m);
    return true;
}

} // namespace UMI_MODEL
} // namespace quiravel
