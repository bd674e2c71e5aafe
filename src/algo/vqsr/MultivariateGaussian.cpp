/*
 * Computes the log10 density of one mixture component and re-estimates its mean and covariance.
 * Evaluation reads only mu, the row pointers into sigmaInverse and cachedDenomLog10, so one of the
 * two denominator methods must run after sigma changes. Re-estimation has a fixed order:
 * resetAccumulators clears the sums, finalizeMean combines the chunk weights and means, and
 * finalizeCovariance uses the weights and shift term finalizeMean left. ensurePositiveDefinite can
 * then repair sigma and refresh the inverse, but not the denominator.
 */
#include "algo/vqsr/MultivariateGaussian.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "algo/vqsr/VariantDatum.h"
#include "base/JavaUtil.h"
#include "base/Lapack.h"
#include "base/SpecialFunctions.h"

namespace quiravel {

namespace {

constexpr double kLog10TwoPi = 0.798179868358115;
constexpr double kMinusHalfLog10E = -0.21714724095162588;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kLn10 = 2.302585092994046;
constexpr double kSmallestNormal = 2.2250738585072014e-308;

// Factorises a copy of `m` in place; LAPACK's status.
int cholesky(Matrix& m) {
    // dpotrf works on the column-major lower triangle, which is the upper one of this row-major
    // matrix, and leaves the other triangle's old entries. A positive status means the matrix is
    // not positive definite, a negative one a bad argument.
    const int n = static_cast<int>(m.size1());
    int info = 0;
    if (n == 0) return 0;
    dpotrf_("L", &n, &m.data()[0], &n, &info, 1);
    return info;
}

void zero(Matrix& m) {
    std::fill(m.data().begin(), m.data().end(), 0.0);
}

} // namespace

MultivariateGaussian::MultivariateGaussian(int d)
    : numAnnotations(d), mu(static_cast<size_t>(d), 0.0),
      sigma(static_cast<size_t>(d), static_cast<size_t>(d), 0.0),
      sigmaInverse(static_cast<size_t>(d), static_cast<size_t>(d), 0.0),
      sigmaInverseRows(static_cast<size_t>(d), nullptr) {}

void MultivariateGaussian::initializeRandomMean(JavaUtil::Random& random) {
    for (int i = 0; i < numAnnotations; ++i) mu[static_cast<size_t>(i)] = random.nextDouble() * 8 - 4;
}

void MultivariateGaussian::initializeRandomCovariance(JavaUtil::Random& random) {
    const size_t d = static_cast<size_t>(numAnnotations);
    Matrix l(d, d, 0.0);
    for (size_t i = 0; i < d; ++i)
        for (size_t j = i; j < d; ++j) {
            // The size lies in [0.55, 1.8), so no diagonal entry of L is zero and L L^T is
            // positive definite. Size before sign is part of the seeded sequence: swapping the
            // draws changes the matrix a seed yields.
            const double magnitude = random.nextDouble() * 1.25 + 0.55;
            l(j, i) = random.nextBoolean() ? -magnitude : magnitude;
        }
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c) {
            double s = 0;
            for (size_t k = 0; k < d; ++k) s += l(r, k) * l(c, k);
            sigma(r, c) = s;
        }
}

void MultivariateGaussian::refreshRows() {
    // evaluateDatumLog10 walks these raw pointers, and assigning a matrix may move its storage, so
    // they are taken again after sigmaInverse changes.
    for (size_t i = 0; i < sigmaInverseRows.size(); ++i) sigmaInverseRows[i] = &sigmaInverse(i, 0);
}

void MultivariateGaussian::precomputeInverse() {
    Matrix a(sigma);
    const int n = numAnnotations;
    int info = cholesky(a);
    if (info != 0) throw std::domain_error("Singular matrix");
    if (n > 0) dpotri_("L", &n, &a.data()[0], &n, &info, 1);
    if (info != 0) throw std::domain_error("Failed matrix inverse");
    // LAPACK filled the lower triangle of the column-major view, the upper
    // one of the row-major matrix.
    for (size_t i = 0; i < a.size1(); ++i)
        for (size_t j = 0; j < i; ++j) a(i, j) = a(j, i);
    // Assigned only once both LAPACK steps have succeeded, so a throw leaves the previous inverse
    // in place.
    sigmaInverse = a;
    refreshRows();
}

double MultivariateGaussian::logDeterminant(double (*f)(double)) const {
    Matrix a(sigma);
    const int info = cholesky(a);
    if (info != 0) {
        fprintf(stderr, "Cholesky factorization failed (info = %d)\n", info);
        // Both denominator methods call precomputeInverse first, which throws on such a sigma, so
        // this fallback serves direct calls.
        return f(kSmallestNormal);
    }
    double s = 0;
    // The determinant is the squared product of the factor's diagonal: for 2 and 3 it is 36, and
    // with log10 the result is 2 * (0.301 + 0.477) = 1.556.
    for (size_t i = 0; i < a.size1(); ++i) s += f(a(i, i));
    return 2 * s;
}

void MultivariateGaussian::precomputeDenominatorForEvaluation() {
    precomputeInverse();
    cachedDenomLog10 = -(numAnnotations * 0.5) * kLog10TwoPi - 0.5 * logDeterminant(std::log10);
}

void MultivariateGaussian::precomputeDenominatorForVariationalBayes(double sumLambda) {
    precomputeInverse();
    // The inverse was just rebuilt from sigma, so repeated calls do not compound this factor. It
    // makes up for sigma being the undivided sum that finalizeCovariance leaves when not plain.
    sigmaInverse *= hp_a;
    refreshRows();
    double s = 0;
    // The digamma arguments stay positive only while hp_a exceeds d - 1.
    for (int k = 0; k < numAnnotations; ++k) s += DPSI((hp_a - k) * 0.5);
    const double lnDet = logDeterminant(std::log);
    const double e = ((s - lnDet) + numAnnotations * kLn2) * 0.5;
    // The expected log weight of the component is already included here. The 2 pi term is left
    // out: it is the same for each component and cancels when they are normalised against each
    // other.
    cachedDenomLog10 = (-numAnnotations / (2 * hp_b) + (DPSI(hp_lambda) - DPSI(sumLambda)) + e) / kLn10;
}

double MultivariateGaussian::evaluateDatumLog10(const Datum& datum) const {
    return evaluateDatumLog10(datum.x.data());
}

double MultivariateGaussian::evaluateDatumLog10(const double* x) const {
    const size_t d = static_cast<size_t>(numAnnotations);
    // The stack buffer spares a heap allocation for up to 32 annotations.
    double small[32];
    std::vector<double> large;
    double* diff = small;
    if (d > 32) {
        large.resize(d);
        diff = large.data();
    }
    for (size_t i = 0; i < d; ++i) diff[i] = x[i] - mu[i];
    double q = 0;
    for (size_t i = 0; i < d; ++i) {
        const double* row = sigmaInverseRows[i];
        double s = 0;
        for (size_t j = 0; j < d; ++j) s += row[j] * diff[j];
        q += diff[i] * s;
    }
    // With d = 1, sigma = 1, the evaluation denominator and a difference of 2, q is 4 and the
    // result is -0.8686 - 0.3991 = -1.2677.
    return q * kMinusHalfLog10E + cachedDenomLog10;
}

double MultivariateGaussian::distanceSquared(const Datum& datum) const {
    return distanceSquared(datum.x.data());
}

double MultivariateGaussian::distanceSquared(const double* x) const {
    // Plain Euclidean distance, which needs mu alone and so no inverse.
    double s = 0;
    for (size_t i = 0; i < static_cast<size_t>(numAnnotations); ++i) {
        const double t = mu[i] - x[i];
        s += t * t;
    }
    return s;
}

bool MultivariateGaussian::ensurePositiveDefinite(double epsilon) {
    const size_t d = static_cast<size_t>(numAnnotations);
    // A component with almost no weight becomes a sphere of variance epsilon; its mean is kept.
    if (probSum < 1e-10) {
        probSum = 1e-10;
        sigma = boost::numeric::ublas::identity_matrix<double>(d) * epsilon;
    }
    bool ok = false;
    for (size_t attempt = 0; attempt < d; ++attempt) {
        Matrix a(sigma);
        const int info = cholesky(a);
        if (info == 0) {
            ok = true;
            break;
        }
        // A negative status is a bad argument, which a larger diagonal cannot cure.
        if (info < 0) break;
        for (size_t i = 0; i < d; ++i) sigma(i, i) += epsilon;
    }
    // After d failed attempts the last epsilon has been added but not tried. This call tries it:
    // it throws if sigma still fails, and may succeed although the result is false.
    precomputeInverse();
    return ok;
}

void MultivariateGaussian::print(FILE* out, const char* prefix) const {
    const size_t d = static_cast<size_t>(numAnnotations);
    double det = 1;
    if (d > 0) {
        Matrix a(sigma);
        const int n = numAnnotations;
        std::vector<int> pivots(d);
        int info = 0;
        // LU also gives a determinant when sigma is not positive definite. Pivots count from 1, so
        // an entry other than i + 1 is a row swap and flips the sign.
        dgetrf_(&n, &n, &a.data()[0], &n, pivots.data(), &info);
        for (size_t i = 0; i < d; ++i) {
            det *= a(i, i);
            if (pivots[i] != static_cast<int>(i) + 1) det = -det;
        }
    }
    fprintf(out, "%shp_a = %g, hp_b = %g, hp_lambda = %g, probSum = %g, cachedDenomLog10 = %g, det = %g\n",
            prefix, hp_a, hp_b, hp_lambda, probSum, cachedDenomLog10, det);
    char cell[64];
    std::string line = std::string(prefix) + "mu = [ ";
    for (size_t i = 0; i < d; ++i) {
        snprintf(cell, sizeof cell, "%5.6f\t", mu[i]);
        line += cell;
    }
    if (!line.empty() && line.back() == '\t') line.back() = ' ';
    line += ']';
    fprintf(out, "%s\n", line.c_str());
    for (size_t r = 0; r < d; ++r) {
        line = r == 0 ? std::string(prefix) + "sigma = " : std::string(8, ' ') + prefix;
        for (size_t c = 0; c < d; ++c) {
            snprintf(cell, sizeof cell, "%5.6f\t", sigma(r, c));
            line += cell;
        }
        if (!line.empty() && line.back() == '\t') line.pop_back();
        fprintf(out, "%s\n", line.c_str());
    }
}

BayesianMultivariateGaussian::BayesianMultivariateGaussian(int d, double shrinkage, double dirichlet,
                                                           double prior_counts)
    : MultivariateGaussian(d), meanShiftTerm(static_cast<size_t>(d), static_cast<size_t>(d), 0.0),
      scatter(static_cast<size_t>(d), static_cast<size_t>(d), 0.0) {
    hp_a = prior_counts;
    hp_b = shrinkage;
    hp_lambda = dirichlet;
    cachedDenomLog10 = 0;
}

void BayesianMultivariateGaussian::resetAccumulators(int numChunks, bool plain) {
    const size_t d = static_cast<size_t>(numAnnotations), n = static_cast<size_t>(numChunks);
    probSum = plain ? 0 : 1e-10;
    std::fill(mu.begin(), mu.end(), 0.0);
    // finalizeCovariance adds into sigma, so it must start from zero.
    zero(sigma);
    zero(meanShiftTerm);
    zero(scatter);
    // The slots are sized before the chunk tasks run, so that no task resizes a shared vector.
    chunkProbSum.assign(n, 0.0);
    chunkMuSum.resize(n);
    for (Vector& v : chunkMuSum) v = Vector(d, 0.0);
    chunkScatter.resize(n);
    for (Matrix& m : chunkScatter) m = Matrix(d, d, 0.0);
}

void BayesianMultivariateGaussian::finalizeMean(int numChunks, const Vector& m0, double shrinkage) {
    for (size_t c = 0; c < static_cast<size_t>(numChunks); ++c) {
        probSum += chunkProbSum[c];
        mu += chunkMuSum[c];
    }
    if (probSum < 1e-10) probSum = 1e-10;
    const double n = probSum;
    // Until finalizeCovariance, mu is the weighted data mean without the prior, the centre that
    // meanShiftTerm assumes for the scatter.
    mu /= n;
    // With n = 30 and shrinkage = 10 the weights are 0.75 and 0.25, and the shift term's factor is
    // 0.75 * 10 = 7.5.
    shrinkWeight = n / (shrinkage + n);
    priorWeight = 1 - shrinkWeight;
    const size_t d = static_cast<size_t>(numAnnotations);
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < d; ++j)
            meanShiftTerm(i, j) = (mu[i] - m0[i]) * (shrinkWeight * shrinkage) * (mu[j] - m0[j]);
}

void BayesianMultivariateGaussian::finalizeCovariance(int numChunks, const Vector& m0,
                                                      const Matrix& priorScatter, bool plain,
                                                      double shrinkage, double dirichlet,
                                                      double prior_counts) {
    for (size_t c = 0; c < static_cast<size_t>(numChunks); ++c) scatter += chunkScatter[c];
    const size_t d = static_cast<size_t>(numAnnotations);
    // Only the upper triangle of the chunk sums counts; the lower one is overwritten from it.
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < i; ++j) scatter(i, j) = scatter(j, i);
    sigma += scatter;
    sigma += priorScatter;
    sigma += meanShiftTerm;
    for (size_t i = 0; i < d; ++i) mu[i] = mu[i] * shrinkWeight + priorWeight * m0[i];
    const double n = probSum;
    if (plain) {
        // Plain gives a covariance and leaves the hyper-parameters alone. Otherwise sigma stays an
        // undivided sum and n goes into the hyper-parameters instead.
        sigma /= n;
    } else {
        hp_a = prior_counts + n;
        hp_b = shrinkage + n;
        hp_lambda = dirichlet + n;
    }
}

} // namespace quiravel
