// One component of the recalibration mixture model: a mean and a covariance
// over the d annotations, with the cached inverse and normalising constant
// that make a datum's log10 density cheap (MultivariateGaussian), and the
// posterior hyper-parameters and per-chunk accumulators of variational
// Bayes (BayesianMultivariateGaussian).
//
// Threading: during an E step or an evaluation many chunk tasks read a
// component at once; during an M step each task writes only its own chunk
// slot of the accumulators. Everything else runs on the calling thread
// between parallel phases.
#pragma once

#include <boost/numeric/ublas/matrix.hpp>
#include <boost/numeric/ublas/vector.hpp>
#include <cstdio>
#include <vector>

namespace quiravel {

namespace JavaUtil {
class Random;
}
struct Datum;

using Vector = boost::numeric::ublas::vector<double>;
using Matrix = boost::numeric::ublas::matrix<double>; // row-major

class MultivariateGaussian {
public:
    explicit MultivariateGaussian(int d);
    virtual ~MultivariateGaussian() = default;

    // mu[i] = nextDouble() * 8 - 4, i in order.
    void initializeRandomMean(JavaUtil::Random& random);
    // sigma = L L^T for a random lower-triangular L, three steps per entry.
    void initializeRandomCovariance(JavaUtil::Random& random);
    // sigmaInverse = sigma^-1 by Cholesky; std::domain_error "Singular
    // matrix" or "Failed matrix inverse".
    void precomputeInverse();
    // f-logarithm of det sigma; a failed factorisation is reported on
    // standard error and gives f of the smallest normal double.
    double logDeterminant(double (*f)(double)) const;
    void precomputeDenominatorForEvaluation();
    void precomputeDenominatorForVariationalBayes(double sumLambda);
    double evaluateDatumLog10(const Datum& datum) const;
    double distanceSquared(const Datum& datum) const;
    // The same for the numAnnotations values at x.
    double evaluateDatumLog10(const double* x) const;
    double distanceSquared(const double* x) const;
    // Adds epsilon to the diagonal until sigma factorises (at most d
    // attempts), then inverts it.
    bool ensurePositiveDefinite(double epsilon);
    void print(FILE* out, const char* prefix) const;

    int numAnnotations;
    Vector mu;
    Matrix sigma;
    Matrix sigmaInverse;
    std::vector<const double*> sigmaInverseRows;
    double probSum = 0;
    double hp_a = 0, hp_b = 0, hp_lambda = 0;
    double cachedDenomLog10 = 0;

private:
    void refreshRows();
};

class BayesianMultivariateGaussian : public MultivariateGaussian {
public:
    BayesianMultivariateGaussian(int d, double shrinkage, double dirichlet, double prior_counts);
    ~BayesianMultivariateGaussian() override = default;

    void resetAccumulators(int numChunks, bool plain);
    void finalizeMean(int numChunks, const Vector& m0, double shrinkage);
    void finalizeCovariance(int numChunks, const Vector& m0, const Matrix& priorScatter, bool plain,
                            double shrinkage, double dirichlet, double prior_counts);

    Matrix meanShiftTerm;
    Matrix scatter;
    double shrinkWeight = 0, priorWeight = 0;
    std::vector<double> chunkProbSum;
    std::vector<Vector> chunkMuSum;
    std::vector<Matrix> chunkScatter;
};

} // namespace quiravel
