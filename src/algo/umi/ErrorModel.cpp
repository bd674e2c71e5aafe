#include "algo/umi/ErrorModel.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "algo/umi/ModelRecordIO.h"
#include "base/Timer.h"

namespace quiravel {
namespace UMI_MODEL {

namespace {

double* alignedDoubles(size_t n, bool zero) {
    void* p = nullptr;
    if (posix_memalign(&p, 16, (n ? n : 1) * sizeof(double)) != 0) throw std::bad_alloc();
    if (zero) memset(p, 0, n * sizeof(double));
    return static_cast<double*>(p);
}

const double kLog10Three = std::log10(3.0);

} // namespace

double intPow(double r, int k) {
    if (k > 16) return std::pow(r, k);
    double v = 1;
    for (int i = 0; i < k; ++i) v *= r;
    return v;
}

ErrorModel::~ErrorModel() {
    free(trans_matrix);
}

void ErrorModel::mulInto(double* L, const double* p, int n) {
    for (int x = 0; x < n; ++x) L[x] *= p[x];
}

void ErrorModel::accumSingles(const std::vector<Obs1>& obs, double* L) const {
    for (const Obs1& o : obs)
        if (const double* p = lookupOne(o[0], o[1])) mulInto(L, p, dim);
}

void ErrorModel::accumPairs(const std::vector<Obs2>& obs, double* L) const {
    for (const Obs2& o : obs)
        if (const double* p = lookupPair(o[0], o[1], o[2], o[3])) mulInto(L, p, dim);
}

void ErrorModel::accumObservations(const std::vector<Obs1>* singles, const std::vector<Obs2>* pairs,
                                   double* L) const {
    if (singles) accumSingles(*singles, L);
    if (pairs) accumPairs(*pairs, L);
}

void ErrorModel::applyModelOne(const double* in, double* out) const {
    assert(trans_matrix && dim);
    for (int p = 0; p < dim; ++p) {
        double s = 0;
        for (int k = 0; k < dim; ++k) s += trans_matrix[p * dim + k] * in[k];
        out[p] = s;
    }
}

void ErrorModel::applyModel(double* v, int count) const {
    std::vector<double> tmp(dim);
    for (int i = 0; i + dim <= count; i += dim) {
        applyModelOne(v + i, tmp.data());
        memcpy(v + i, tmp.data(), dim * sizeof(double));
    }
}

// ---------------------------------------------------------------------------

SimpleBaseErrorModelWithLookupTable::~SimpleBaseErrorModelWithLookupTable() {
    free(storage_);
}

void SimpleBaseErrorModelWithLookupTable::init(int qualFloor, bool withPairTable, double r) {
    static Timer* timer = Timer::get("LookupTable::init");
    ScopedTimer st(timer);
    base_qual_floor = qualFloor;
    has_pair_table = withPairTable;
    values_per_entry = 4;
    error_rate = r;
    free(trans_matrix);
    trans_matrix = alignedDoubles(16, false);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) trans_matrix[i * 4 + j] = i == j ? 1 - r : r / 3;
    free(storage_);
    storage_ = nullptr;
    storage_ = alignedDoubles(kSingleSize + (withPairTable ? (size_t)256 * 256 * 4 * 4 * 4 : 0), false);

    // log10 M(l|k) and log10 S(j|l, q); a quality of 0 is a certainly wrong
    // base in the single table (S = 0 at the observed base, 1/3 elsewhere).
    const double logKeep = std::log10(1 - r), logSub = std::log10(r / 3);
    double logHit[256], logMiss[256];
    for (int q = 0; q < 256; ++q) {
        logHit[q] = std::log10(1 - std::pow(10.0, -q / 10.0));
        logMiss[q] = -q / 10.0 - kLog10Three;
    }
    double* out = storage_;
    for (int q = 0; q < 256; ++q)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) {
                double s = 0;
                for (int l = 0; l < 4; ++l)
                    s += std::pow(10.0, (l == k ? logKeep : logSub) + (j == l ? logHit[q] : logMiss[q]));
                *out++ = s;
            }
    if (!withPairTable) return;
    // In the pair table a quality of 0 carries no information: S' = 1. Each
    // term is the product of its three factors, taken from their logarithms
    // once (16 million terms; equal to 10^(sum of logs) within rounding).
    const double mKeep = std::pow(10.0, logKeep), mSub = std::pow(10.0, logSub);
    double hit[256], miss[256];
    for (int q = 0; q < 256; ++q) {
        hit[q] = q == 0 ? 1.0 : std::pow(10.0, logHit[q]);
        miss[q] = q == 0 ? 1.0 : std::pow(10.0, logMiss[q]);
    }
    for (int q1 = 0; q1 < 256; ++q1)
        for (int q2 = 0; q2 < 256; ++q2)
            for (int j1 = 0; j1 < 4; ++j1)
                for (int j2 = 0; j2 < 4; ++j2) {
                    double s12[4];
                    for (int l = 0; l < 4; ++l)
                        s12[l] = (j1 == l ? hit[q1] : miss[q1]) * (j2 == l ? hit[q2] : miss[q2]);
                    for (int k = 0; k < 4; ++k) {
                        double s = 0;
                        for (int l = 0; l < 4; ++l) s += (l == k ? mKeep : mSub) * s12[l];
                        *out++ = s;
                    }
                }
}

// ---------------------------------------------------------------------------

double indelShiftProb(int d, double insOpen, double insExt, double delOpen, double delExt) {
    if (d == 0) return 1 - insOpen / (1 - insExt) - delOpen / (1 - delExt);
    if (d > 0) return insOpen * intPow(insExt, d - 1);
    return delOpen * intPow(delExt, -d - 1);
}

IndelErrorModel::~IndelErrorModel() {
    release();
}

void IndelErrorModel::release() {
    free(storage_);
    free(state_prior);
    free(log_state_prior);
    delete[] state_weights;
    storage_ = state_prior = log_state_prior = nullptr;
    state_weights = nullptr;
}

void IndelErrorModel::init(const double ins[2], const double del[2], int len, const double* weights) {
    n = len;
    ins_open_rate = ins[0];
    ins_ext_rate = ins[1];
    del_open_rate = del[0];
    del_ext_rate = del[1];
    release();
    dim = 2 * n + 2;
    const size_t d = dim;
    storage_ = alignedDoubles(d * d + d * d * d, true);
    auto P = [&](int s) {
        return indelShiftProb(s, ins_open_rate, ins_ext_rate, del_open_rate, del_ext_rate);
    };
    state_prior = alignedDoubles(d, false);
    log_state_prior = alignedDoubles(d, false);
    for (int i = 0; i < dim; ++i) {
        state_prior[i] = P(i - n);
        log_state_prior[i] = std::log10(state_prior[i]);
    }
    log_ins_open_rate = std::log10(ins_open_rate);
    log_ins_ext_rate = std::log10(ins_ext_rate);
    log_del_open_rate = std::log10(del_open_rate);
    log_del_ext_rate = std::log10(del_ext_rate);
    if (weights) {
        state_weights = new double[d];
        memcpy(state_weights, weights, d * sizeof(double));
    }
    for (int i = 0; i < dim; ++i)
        for (int j = 0; j < dim; ++j) storage_[i * d + j] = P(j - i) * (weights ? weights[j] : 1.0);
    free(trans_matrix);
    trans_matrix = alignedDoubles(d * d, false);
    for (int i = 0; i < dim; ++i)
        for (int j = 0; j < dim; ++j) trans_matrix[i * d + j] = P(j - i);

    // The pair cube: two reads' sequencing indels on top of the model's.
    seq_ins_open_rate = std::pow(10.0, -4.5);
    seq_ins_ext_rate = 0.1;
    seq_del_open_rate = std::pow(10.0, -4.5);
    seq_del_ext_rate = 0.1;
    auto Q = [&](int s) {
        return indelShiftProb(s, seq_ins_open_rate, seq_ins_ext_rate, seq_del_open_rate, seq_del_ext_rate);
    };
    std::vector<double> v(d);
    for (int i = 0; i < dim; ++i)
        for (int j = 0; j < dim; ++j) {
            for (int k = 0; k < dim; ++k) v[k] = Q(k - i) * Q(k - j);
            applyModelOne(v.data(), storage_ + d * d + (i * d + j) * d);
        }
}

void IndelErrorModel::accumSingles(const std::vector<Obs1>& obs, double* L) const {
    for (const Obs1& o : obs) {
        const int v = (int8_t)o[0];
        mulInto(L, lookupOne(v < 0 ? -1 : v > 0 ? 1 : 0, std::abs(v)), dim);
    }
}

void IndelErrorModel::accumPairs(const std::vector<Obs2>& obs, double* L) const {
    for (const Obs2& o : obs) {
        const int a = (int8_t)o[0], b = (int8_t)o[2];
        mulInto(L,
                lookupPair(a < 0   ? -1
                           : a > 0 ? 1
                                   : 0,
                           std::abs(a),
                           b < 0   ? -1
                           : b > 0 ? 1
                                   : 0,
                           std::abs(b)),
                dim);
    }
}

void IndelErrorModel::applyModel(double* v, int count) const {
    const int m = count / dim;
    const size_t bytes = dim * sizeof(double);
    std::vector<double> tmp(dim);
    bool prevSame = false;
    for (int i = 0; i < m; ++i) {
        double* cur = v + (size_t)i * dim;
        const bool nextSame = i + 1 < m && memcmp(cur, cur + dim, bytes) == 0;
        if (prevSame) {
            memcpy(cur, cur - dim, bytes);
        } else {
            applyModelOne(cur, tmp.data());
            memcpy(cur, tmp.data(), bytes);
        }
        prevSame = nextSame;
    }
}

void IndelErrorModel::statePriorsPow(int k, double* out) const {
    for (int i = 0; i < dim; ++i) out[i] = intPow(state_prior[i], k);
}

bool ErrorModel::write(std::ostream&) const {
    return false;
}

bool ErrorModel::read(std::istream&) {
    return false;
}

namespace {

bool isRate(double r) {
    return std::isfinite(r) && r >= 0 && r < 1;
}

} // namespace

bool SimpleBaseErrorModelWithLookupTable::write(std::ostream& out) const {
    return putF64(out, error_rate);
}

bool SimpleBaseErrorModelWithLookupTable::read(std::istream& in) {
    double r;
    if (!getF64(in, &r) || !isRate(r)) return false;
    init(0, true, r);
    return true;
}

bool IndelErrorModel::write(std::ostream& out) const {
    bool ok = putI32(out, n) && putF64(out, ins_open_rate) && putF64(out, ins_ext_rate) &&
              putF64(out, del_open_rate) && putF64(out, del_ext_rate);
    const int32_t wc = state_weights ? dim : 0;
    ok = ok && putI32(out, wc);
    for (int i = 0; ok && i < wc; ++i) ok = putF64(out, state_weights[i]);
    return ok;
}

bool IndelErrorModel::read(std::istream& in) {
    int32_t len, wc;
    double io, ie, dl, de;
    if (!getI32(in, &len) || !getF64(in, &io) || !getF64(in, &ie) || !getF64(in, &dl) || !getF64(in, &de) ||
        !getI32(in, &wc))
        return false;
    // Bounds before any allocation: the record comes from outside.
    if (len < 0 || len > kMaxRecordLength) return false;
    if (!isRate(io) || !isRate(ie) || !isRate(dl) || !isRate(de)) return false;
    if (!(indelShiftProb(0, io, ie, dl, de) > 0)) return false;
    if (wc != 0 && wc != 2 * len + 2) return false;
    std::vector<double> w(wc);
    for (double& x : w)
        if (!getF64(in, &x) || !std::isfinite(x) || x < 0) return false;
    const double ins[2] = {io, ie}, del[2] = {dl, de};
    init(ins, del, len, wc ? w.data() : nullptr);
    return true;
}

} // namespace UMI_MODEL
} // namespace quiravel
