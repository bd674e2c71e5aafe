// The density model of variant recalibration: a mixture of K Gaussians over
// the d annotations, fitted by variational Bayes EM from a random,
// k-means-refined start, then re-estimated plainly for evaluation.
//
// Every pass over the data is cut into chunks of `partsize` data run as
// tasks on the task queue (or in order without one); each chunk writes only
// its own data entries or its own chunk slot, and chunk results are combined
// in chunk order on the calling thread, so results do not depend on the
// number of threads. Random draws come from the run generator on the calling
// thread, or from per-chunk generators seeded from it.
//
// Lifecycle: constructed -> runVBEM -> evaluateData any number of times.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "algo/vqsr/MultivariateGaussian.h"
#include "algo/vqsr/VarCalParam.h"

namespace quiravel {

class thread_coop;

class GaussianMixtureModel {
public:
    GaussianMixtureModel(int maxGaussians, int numAnnotations, const VarCalParam* param,
                         JavaUtil::Random* random);
    virtual ~GaussianMixtureModel();
    GaussianMixtureModel(const GaussianMixtureModel&) = delete;
    GaussianMixtureModel& operator=(const GaussianMixtureModel&) = delete;

    void runVBEM(std::vector<Datum*>& data);
    void initRandomModel(std::vector<Datum*>& data, int kmeansIterations);
    void EStep(const std::vector<Datum*>& data);
    void MStep(const std::vector<Datum*>& data);
    double mixtureWeightDelta();
    void evaluateModelParam(const std::vector<Datum*>& data);
    void print(FILE* out) const;

    // Sets every datum's lod: the log10 likelihood, or with `contrastive`
    // prior + lod - the log10 likelihood (the VQSLOD). A NaN likelihood
    // clears `valid` and stops the pass.
    void evaluateData(std::vector<Datum*>& data, bool contrastive);
    // keepFinite: a marginalised likelihood whose every sampled term
    // underflows is summed in log space instead of giving -inf; any other
    // result is the same either way.
    double evaluateDatum(Datum& datum, JavaUtil::Random& random, bool keepFinite = false) const;
    double evaluateDatumMarginalized(Datum& datum, JavaUtil::Random& random, bool keepFinite = false) const;
    double evaluateDatumInOneDimension(const Datum& datum, int annotation) const;

    // Chunk count of n data.
    int numChunks(size_t n) const;
    // Runs fn(chunk, start, end) for every chunk: as tasks when there is a
    // queue and `parallel`, else in order; rethrows the first failure in
    // chunk order once all have ended.
    void forEachChunk(size_t n, bool parallel, const std::function<void(int, size_t, size_t)>& fn) const;

    int numGaussians;
    VarCalParam param;
    Vector priorMean;
    Matrix priorScatter;
    std::vector<BayesianMultivariateGaussian*> gaussians;
    std::vector<double> mixtureWeightsLog10;
    std::vector<std::vector<double>> responsibilities;
    bool evaluationReady = false;
    std::atomic<bool> valid{true};
    JavaUtil::Random* random;
    thread_coop* taskQueue = nullptr;

private:
    // The annotation values of `data`, datum after datum in one array: the
    // passes of the EM read them from there, so that their speed does not
    // follow where each datum's values were allocated. runVBEM packs its
    // data once; a pass called on its own packs its data itself.
    const double* packedValues(const std::vector<Datum*>& data);
    void maximizeGaussians(const std::vector<Datum*>& data, const Vector& m0, const Matrix& priorScatter,
                           double shrinkage, double dirichlet, double prior_counts, bool plain);
    double mixtureLikelihood(const Datum& datum, double* m) const;

    std::vector<double> packed_;
    const std::vector<Datum*>* packedFor_ = nullptr; // the data runVBEM packed
};

// Sets every datum's culprit: the annotation with the lowest one-dimensional
// log odds between the two models; -1 when none can be scored.
void findCulprit(std::vector<Datum*>& data, GaussianMixtureModel* positive, GaussianMixtureModel* negative);

} // namespace quiravel
