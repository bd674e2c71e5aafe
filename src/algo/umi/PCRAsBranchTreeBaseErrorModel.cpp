/*
 * Turns a list of PCR error rates into quality and rate tables, then multiplies into L[0..3] the
 * likelihood of a family's bases under each original base. init must run first, directly or
 * through read; the likelihood methods only read its tables and keep their working data per
 * thread. Pairs are merged into single observations and judged together with the singles in
 * accumSingles, which leaves lists of fewer than two to the base class.
 */
#include "algo/umi/PCRAsBranchTreeBaseErrorModel.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "algo/umi/ModelRecordIO.h"
#include "base/LogMath.h"

namespace quiravel {
namespace UMI_MODEL {

namespace {

// Exact factorials while they fit; coefficients beyond come from logs.
constexpr int kExactFact = 20;
struct FactorialTable {
    uint64_t f[kExactFact + 1];
    constexpr FactorialTable() : f() {
        f[0] = 1;
        for (int i = 1; i <= kExactFact; ++i) f[i] = f[i - 1] * (uint64_t)i;
    }
};
constexpr FactorialTable kFactorials;
uint64_t factorial(int n) {
    return kFactorials.f[n];
}

// a! / (b[0]! ... b[n-1]!), each b <= a.
double factorialRatio(int a, const int* b, int n) {
    // The divisions are exact as long as the b sum to at most a, which holds for both uses below:
    // 5! / (3! 2!) runs 120, 20, 10.
    if (a <= kExactFact) {
        uint64_t v = factorial(a);
        for (int i = 0; i < n; ++i) v /= factorial(b[i]);
        return (double)v;
    }
    double l = log10Factorial(a);
    for (int i = 0; i < n; ++i) l -= log10Factorial(b[i]);
    return std::pow(10.0, l);
}

// Errors below 1e-25, zero included, give 255 and never reach log10; larger ones give at most 250,
// so the byte does not overflow.
uint8_t phredByte(double err) {
    if (err < 1e-25) return 255;
    return (uint8_t)std::nearbyint(-10 * std::log10(err));
}

// A guess at the bases the reads carried before sequencing: t[b] reads carry b, adding up to the
// family size, and w weighs how the observed bases arise from it.
struct Hypothesis {
    int t[4];
    double w;
};

// The qualities of one base, ascending, as runs of equal values: the
// products and sums of the likelihood take them in this order, one
// observation at a time.
struct QualRuns {
    uint8_t q[256];
    uint32_t n[256];
    int d = 0;
    template <class F>
    void each(F f) const {
        for (int i = 0; i < d; ++i)
            for (uint32_t c = n[i]; c > 0; --c) f(q[i]);
    }
};

// Per-thread scratch, kept between calls so the family likelihood does not
// allocate after warm-up. `count` is zero between calls.
struct Scratch {
    QualRuns runs[4];
    uint32_t count[4][256] = {};
    std::vector<Hypothesis> hyps;
    std::vector<Obs1> singles;
    // At most eight hypotheses arise per family (the observed counts, four collapsed, three
    // shifted), so the reserve is not outgrown.
    Scratch() { hyps.reserve(16); }
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

} // namespace

void PCRAsBranchTreeBaseErrorModel::init(int a, const double* rates, int count) {
    assert(count >= 1);
    mu.assign(rates, rates + count);
    err_prob.resize(100);
    for (int q = 0; q < 100; ++q) err_prob[q] = std::pow(10.0, q / -10.0);
    // The per-observation factors of the family likelihood, by quality
    // byte, computed as the likelihood would compute them.
    for (int q = 0; q < 256; ++q) {
        // At q = 0 this e is 1 and ratio_q divides by zero; accumSingles drops qualities below 2,
        // so that entry is not used.
        const double e = err_prob[std::min(q, 99)];
        ok_q[q] = 1 - e;
        err3_q[q] = e / 3;
        ratio_q[q] = (e / 3) / (1 - e);
    }
    keep_pow.resize(kKeepPowers);
    for (int n = 0; n < kKeepPowers; ++n) keep_pow[(size_t)n] = intPow(1 - mu[0], n);
    error_rate = mu[0];
    // Has to precede the loops below, which read seq_model's pair table.
    initModels(a, true, mu[0]);
    agree_qual.assign(256 * 256, 0);
    disagree_qual.assign(256 * 256, 0);
    auto errOf = [](const double* p) { return 1 - p[0] / (p[0] + p[1] + p[2] + p[3]); };
    for (int q1 = 0; q1 < 256; ++q1)
        for (int q2 = 0; q2 < 256; ++q2) {
            agree_qual[q1 * 256 + q2] = phredByte(errOf(seq_model->lookupPair(0, q1, 0, q2)));
            // The better quality goes to base 0, so errOf measures the error of the base that
            // pairToSingle keeps.
            disagree_qual[q1 * 256 + q2] =
                phredByte(errOf(seq_model->lookupPair(0, std::max(q1, q2), 1, std::min(q1, q2))));
        }
}

void PCRAsBranchTreeBaseErrorModel::initModels(int a, bool withPairTable, double rate) {
    model.reset(new SimpleBaseErrorModelWithLookupTable());
    model->init(a, withPairTable, rate);
    seq_model.reset(new SimpleBaseErrorModelWithLookupTable());
    // Rate 0 leaves PCR error out of merged pairs, since accumSingles adds it through mu.
    seq_model->init(a, withPairTable, 0);
}

Obs1 PCRAsBranchTreeBaseErrorModel::pairToSingle(const Obs2& p) const {
    const int q1 = p[1], q2 = p[3];
    if (p[0] == p[2]) return {p[0], agree_qual[q1 * 256 + q2]};
    // The higher quality wins and a tie goes to the first read.
    return {q1 >= q2 ? p[0] : p[2], disagree_qual[q1 * 256 + q2]};
}

void PCRAsBranchTreeBaseErrorModel::accumPairs(const std::vector<Obs2>& obs, double* L) const {
    if (obs.size() < 2) {
        ErrorModel::accumPairs(obs, L);
        return;
    }
    accumObservations(nullptr, &obs, L);
}

void PCRAsBranchTreeBaseErrorModel::accumObservations(const std::vector<Obs1>* singles,
                                                      const std::vector<Obs2>* pairs, double* L) const {
    std::vector<Obs1>& v = scratch().singles;
    v.clear();
    if (singles) v.insert(v.end(), singles->begin(), singles->end());
    if (pairs)
        for (const Obs2& p : *pairs) v.push_back(pairToSingle(p));
    // accumSingles reuses only the quality lists and hypotheses, never the
    // converted buffer, so it can read v directly.
    accumSingles(v, L);
}

void PCRAsBranchTreeBaseErrorModel::accumSingles(const std::vector<Obs1>& obs, double* L) const {
    if (obs.size() < 2) {
        ErrorModel::accumSingles(obs, L);
        return;
    }
    Scratch& s = scratch();
    int c[4] = {0, 0, 0, 0};
    // Counted per base and quality; qualities take few distinct values.
    for (QualRuns& r : s.runs) r.d = 0;
    // Bases above 3 and qualities below 2 are ignored; a quality enters the run list only at its
    // first sighting.
    for (const Obs1& o : obs)
        if (o[1] > 1 && o[0] < 4 && s.count[o[0]][o[1]]++ == 0) {
            QualRuns& r = s.runs[o[0]];
            r.q[r.d++] = o[1];
        }
    int k = 0;
    for (int b = 0; b < 4; ++b) {
        QualRuns& r = s.runs[b];
        for (int i = 1; i < r.d; ++i) {
            const uint8_t y = r.q[i];
            int j = i;
            for (; j > 0 && r.q[j - 1] > y; --j) r.q[j] = r.q[j - 1];
            r.q[j] = y;
        }
        for (int i = 0; i < r.d; ++i) {
            r.n[i] = s.count[b][r.q[i]];
            // Puts back the zero that the next call on this thread relies on.
            s.count[b][r.q[i]] = 0;
            c[b] += (int)r.n[i];
        }
        k += c[b];
    }
    const int M = (int)mu.size();
    const double mu0 = mu[0];
    // Clades larger than the list share its last rate; a clade of no reads has rate 0.
    auto muc = [&](int n) { return n >= 1 ? mu[std::min(n, M) - 1] : 0.0; };
    auto keepPow = [&](int n) { return n < (int)keep_pow.size() ? keep_pow[(size_t)n] : intPow(1 - mu0, n); };
    // Products of (1 - e) and of e / 3 over the observations of one base.
    auto prodOk = [&](int b) {
        double v = 1;
        s.runs[b].each([&](uint8_t q) { v *= ok_q[q]; });
        return v;
    };
    auto prodErr = [&](int b) {
        double v = 1;
        s.runs[b].each([&](uint8_t q) { v *= err3_q[q]; });
        return v;
    };
    double F[4];
    int shown = -1, kinds = 0;
    for (int b = 0; b < 4; ++b)
        if (c[b]) {
            ++kinds;
            shown = b;
        }
    // W is the chance that all reads are misread, and T that exactly one is: Lseq * S swaps one
    // read's 1 - e for its e / 3 and sums over the reads. Under another base m, the k reads share
    // a PCR error, or are all misread, or k - 1 share one and the last is misread. With no usable
    // observation k is 0 and all four F are 1, so L keeps its values.
    if (kinds <= 1) {
        const int n = kinds ? shown : 0;
        double Lseq = 1, W = 1, S = 0;
        for (int b = 0; b < 4; ++b)
            s.runs[b].each([&](uint8_t q) {
                Lseq *= ok_q[q];
                W *= err3_q[q];
                S += ratio_q[q];
            });
        const double T = Lseq * S, keep = keepPow(k);
        for (int m = 0; m < 4; ++m)
            F[m] =
                m == n ? keep * Lseq : Lseq * muc(k) / 3 + W * keep + (1 - mu0) * (2.0 / 3) * muc(k - 1) * T;
    } else {
        // The greatest quality sum wins, the later base on a tie: two reads of quality 30 beat one
        // of 37.
        int best = 0, bestSum = -1;
        for (int b = 0; b < 4; ++b) {
            int sum = 0;
            for (int i = 0; i < s.runs[b].d; ++i) sum += (int)s.runs[b].q[i] * (int)s.runs[b].n[i];
            if (c[b] && sum >= bestSum) {
                best = b;
                bestSum = sum;
            }
        }
        double ok[4], err[4];
        for (int b = 0; b < 4; ++b) {
            ok[b] = prodOk(b);
            err[b] = prodErr(b);
        }
        s.hyps.clear();
        s.hyps.push_back({{c[0], c[1], c[2], c[3]}, ok[0] * ok[1] * ok[2] * ok[3]});
        for (int j = 0; j < 4; ++j) {
            if (!c[j]) continue;
            // All k reads were j and the others were misread; counts {3, 1, 0, 0} give the factor
            // 4! / (3! 1!) = 4.
            Hypothesis h{{0, 0, 0, 0}, factorialRatio(k, c, 4) * ok[j]};
            h.t[j] = k;
            for (int b = 0; b < 4; ++b)
                if (b != j) h.w *= err[b];
            s.hyps.push_back(h);
        }
        for (int i = 0; i < 4; ++i) {
            if (i == best || !c[i]) continue;
            // One read of i was really best: {3, 2, 0, 0} with best 0 becomes {4, 1, 0, 0}.
            Hypothesis h{{c[0], c[1], c[2], c[3]}, 0};
            --h.t[i];
            ++h.t[best];
            double sumErr = 0;
            s.runs[i].each([&](uint8_t q) { sumErr += err3_q[q]; });
            h.w = h.t[best] * sumErr;
            for (int b = 0; b < 4; ++b)
                if (b != i) h.w *= ok[b];
            s.hyps.push_back(h);
        }
        double S[4] = {0, 0, 0, 0};
        for (const Hypothesis& h : s.hyps) {
            int g = 0;
            for (int b = 0; b < 4; ++b) g += h.t[b] > 0;
            // Given m, its own reads escaped PCR error and every other base present is one clade
            // sharing an error. For t = {3, 1, 0, 0}, g is 2: m = 0 gets keepPow(3) * (4! / 3!) *
            // muc(1) / 3, while m = 2 gets muc(3) / 3 * muc(1) / 3.
            for (int m = 0; m < 4; ++m) {
                double f = 1;
                if (h.t[m] > 0) f = keepPow(h.t[m]) * factorialRatio(h.t[m] + g - 1, &h.t[m], 1);
                for (int l = 0; l < 4; ++l)
                    if (l != m && h.t[l] > 0) f *= muc(h.t[l]) / 3;
                S[m] += h.w * f;
            }
        }
        const double tot = S[0] + S[1] + S[2] + S[3];
        for (int m = 0; m < 4; ++m) F[m] = S[m] / tot;
    }
    for (int m = 0; m < 4; ++m) L[m] *= F[m];
}

bool PCRAsBranchTreeBaseErrorModel::write(std::ostream& out) const {
    bool ok = putI32(out, (int32_t)mu.size());
    for (size_t i = 0; ok && i < mu.size(); ++i) ok = putF64(out, mu[i]);
    return ok;
}

bool PCRAsBranchTreeBaseErrorModel::read(std::istream& in) {
    int32_t m;
    if (!getI32(in, &m) || m < 1 || m > kMaxRates) return false;
    std::vector<double> r(m);
    for (double& x : r)
        if (!getF64(in, &x) || !std::isfinite(x) || x < 0 || x >= 1) return false;
    // Reached only once every rate has passed, so a bad record leaves the model unchanged; the
    // record holds no quality floor, hence the 0.
    init(0, r.data(), m);
    return true;
}

} // namespace UMI_MODEL
} // namespace quiravel
