// Per-observation UMI error models: one observation of a family read (a base
// with its quality, or the signed length of an indel) becomes a likelihood
// vector over the possible true values at its position, combining the
// library's own error rate with the read's sequencing error. Models are
// built once by init() during set-up and read concurrently afterwards; every
// lookup is a pointer into tables built there, rows 16-byte aligned.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <vector>

namespace quiravel {
namespace UMI_MODEL {

// One observation of one read (base models: base index, quality; indel
// models: byte 0 is the signed indel length) and one of two reads at the
// same position.
using Obs1 = std::array<uint8_t, 2>;
using Obs2 = std::array<uint8_t, 4>;

class ErrorModel {
public:
    ErrorModel() = default;
    ErrorModel(const ErrorModel&) = delete;
    ErrorModel& operator=(const ErrorModel&) = delete;
    virtual ~ErrorModel();

    // Likelihood vector (dim entries) of one observation, or null.
    virtual const double* lookupOne(int a, int b) const = 0;
    // Likelihood vector of two observations at one position, or null.
    virtual const double* lookupPair(int a1, int b1, int a2, int b2) const = 0;
    // L[x] *= lookup[x] for every observation with a vector; others skipped.
    virtual void accumSingles(const std::vector<Obs1>& obs, double* L) const;
    virtual void accumPairs(const std::vector<Obs2>& obs, double* L) const;
    virtual void accumObservations(const std::vector<Obs1>* singles, const std::vector<Obs2>* pairs,
                                   double* L) const;
    // out = trans_matrix . in.
    virtual void applyModelOne(const double* in, double* out) const;
    // applyModelOne in place on count / dim consecutive vectors.
    virtual void applyModel(double* v, int count) const;
    // The model's record in a model file; false when the stream fails.
    virtual bool write(std::ostream& out) const;
    // Rebuilds the model from its record; false when the record is short
    // or outside the limits a usable model needs.
    virtual bool read(std::istream& in);
    // Bytes of the lookup tables the model holds.
    virtual size_t tableBytes() const { return 0; }

    int32_t dim = 0;
    double* trans_matrix = nullptr; // dim x dim, row-major, aligned, owned

protected:
    static void mulInto(double* L, const double* p, int n);
};

class BaseErrorModel : public ErrorModel {
public:
    BaseErrorModel() { dim = 4; }
    double error_rate = 1e-10; // substitution rate applied to the true base
};

// Base model over tables of every quality and observed base, and (with the
// pair table) of every pair of them. Always created on the heap: the pair
// table is 32 MiB.
class SimpleBaseErrorModelWithLookupTable : public BaseErrorModel {
public:
    SimpleBaseErrorModelWithLookupTable() = default;
    ~SimpleBaseErrorModelWithLookupTable() override;

    // Single table [quality][observed base] -> 4 likelihoods by true base;
    // pair table [q1][q2][b1][b2]. A quality of 0 is a base certainly wrong
    // in the single table and a read without information in the pair table.
    void init(int base_qual_floor, bool with_pair_table, double error_rate);
    // Record: the rate. A model read back always has its pair table.
    bool write(std::ostream& out) const override;
    bool read(std::istream& in) override;
    size_t tableBytes() const override {
        return (kSingleSize + (has_pair_table ? (size_t)256 * 256 * 4 * 4 * 4 : 0)) * sizeof(double);
    }

    const double* lookupOne(int base, int qual) const override {
        return storage_ + ((size_t)qual * 4 + base) * 4;
    }
    const double* lookupPair(int b1, int q1, int b2, int q2) const override {
        if (!has_pair_table) return nullptr;
        return storage_ + kSingleSize + ((((size_t)q1 * 256 + q2) * 4 + b1) * 4 + b2) * 4;
    }

    int32_t base_qual_floor = 0;
    int32_t values_per_entry = 4;
    bool has_pair_table = true;

private:
    static constexpr size_t kSingleSize = 256 * 4 * 4;
    double* storage_ = nullptr;
};

// Indel model over 2n + 2 length states: state s is the signed length s - n
// (below n deletions, n no indel, above n insertions of 1 to n + 1).
class IndelErrorModel : public ErrorModel {
public:
    IndelErrorModel() = default;
    ~IndelErrorModel() override;

    // Rates {open, extension} of insertions and deletions, the longest
    // length n, optional per-state weights (2n + 2 values) on the shift
    // matrix.
    virtual void init(const double ins_rates[2], const double del_rates[2], int n, const double* weights);
    // Record: n, the insertion and deletion rates, the weight count (0 or
    // 2n + 2) and the weights.
    bool write(std::ostream& out) const override;
    bool read(std::istream& in) override;
    // Longest indel length a record may give.
    static constexpr int kMaxRecordLength = 64;
    size_t tableBytes() const override {
        return ((size_t)dim * dim + (size_t)dim * dim * dim) * sizeof(double);
    }

    const double* lookupOne(int sign, int len) const override {
        return shift_matrix_row(clampState(sign * len + n));
    }
    const double* lookupPair(int s1, int l1, int s2, int l2) const override {
        return storage_ + (size_t)dim * dim +
               ((size_t)clampState(s1 * l1 + n) * dim + clampState(s2 * l2 + n)) * dim;
    }
    void accumSingles(const std::vector<Obs1>& obs, double* L) const override;
    void accumPairs(const std::vector<Obs2>& obs, double* L) const override;
    // Runs of byte-identical consecutive vectors are transformed once.
    void applyModel(double* v, int count) const override;

    virtual double statePrior(int sign, int len) const { return state_prior[clampState(sign * len + n)]; }
    virtual const double* statePriors() const { return state_prior; }
    virtual double logStatePrior(int sign, int len) const {
        return log_state_prior[clampState(sign * len + n)];
    }
    virtual const double* logStatePriors() const { return log_state_prior; }
    // out[i] = state_prior[i]^k.
    virtual void statePriorsPow(int k, double* out) const;

    const double* shift_matrix_row(int i) const { return storage_ + (size_t)i * dim; }
    int clampState(int s) const { return s < 0 ? 0 : s >= dim ? dim - 1 : s; }

    int32_t n = 0;
    double seq_ins_open_rate = 0, seq_ins_ext_rate = 0, seq_del_open_rate = 0, seq_del_ext_rate = 0;
    double ins_open_rate = 0, ins_ext_rate = 0, del_open_rate = 0, del_ext_rate = 0;
    double log_ins_open_rate = 0, log_ins_ext_rate = 0, log_del_open_rate = 0, log_del_ext_rate = 0;
    double* state_prior = nullptr;
    double* log_state_prior = nullptr;
    double* state_weights = nullptr;

private:
    void release();
    double* storage_ = nullptr; // dim^2 shift matrix, then dim^3 pair cube
};

// r^k as exact products for small k, the library power beyond.
double intPow(double r, int k);

// The probability of a shift d of the length state under open and extension
// rates: no indel, an insertion of d, a deletion of -d.
double indelShiftProb(int d, double insOpen, double insExt, double delOpen, double delExt);

} // namespace UMI_MODEL
} // namespace quiravel
