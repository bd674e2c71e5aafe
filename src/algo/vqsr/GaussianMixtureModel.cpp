/*
 * Fits a mixture of Gaussians to annotation vectors by variational EM and scores variants with it.
 * runVBEM drives training: k-means from random means, alternating E and M steps until the weights
 * settle, then a final fit without priors. evaluateData then scores data twice, first with the
 * positive model and then with the negative one, which turns the stored score into a log odds;
 * findCulprit compares the two models one annotation at a time. The passes split data into
 * fixed-size chunks and keep results per datum or per chunk, so the number of workers does not
 * decide the outcome.
 */
#include "algo/vqsr/GaussianMixtureModel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <future>
#include <utility>

#include "algo/vqsr/VariantDatum.h"
#include "base/JavaUtil.h"
#include "base/Timer.h"
#include "base/thread_coop.h"

namespace quiravel {

namespace {

// Half of log10(e), negated: multiplied by a squared distance z*z it gives log10 of exp(-z*z/2).
// For z = 2 that is -0.8686.
constexpr double kMinusHalfLog10E = -0.21714724095162588;
constexpr double kSqrtTwoPi = 2.5066282746310002;
constexpr double kLn10 = 2.302585092994046;

// m + log10(sum 10^(v - m)) with m the largest v.
double logSum10(const double* v, size_t n) {
    // Starts at -DBL_MAX rather than -inf: if every v is -inf, v - m is still -inf, the sum is 0
    // and the result is -inf, where -inf minus -inf would give NaN. Factoring out m keeps small
    // values alive: two values of -400 give -400 + log10(2) = -399.699, though 10^-400 itself
    // underflows to 0.
    double m = -DBL_MAX;
    for (size_t k = 0; k < n; ++k) m = std::max(m, v[k]);
    double s = 0;
    for (size_t k = 0; k < n; ++k) s += std::pow(10.0, v[k] - m);
    return m + std::log10(s);
}

} // namespace

// The prior is a zero mean and a scatter of 1/200 on the diagonal; MStep hands both to the M step
// on each pass. The model owns the Gaussians it allocates here, but `rnd` stays the caller's and
// must outlive the model's training and scoring.
GaussianMixtureModel::GaussianMixtureModel(int maxGaussians, int numAnnotations, const VarCalParam* p,
                                           JavaUtil::Random* rnd)
    : numGaussians(maxGaussians), param(*p), priorMean(static_cast<size_t>(numAnnotations), 0.0),
      priorScatter(boost::numeric::ublas::identity_matrix<double>(static_cast<size_t>(numAnnotations)) /
                   200.0),
      random(rnd) {
    for (int k = 0; k < numGaussians; ++k)
        gaussians.push_back(new BayesianMultivariateGaussian(numAnnotations, param.shrinkage, param.dirichlet,
                                                             param.prior_counts));
    // Equal weights, such as -0.90309 for 8 components. The first mixtureWeightDelta measures its
    // change against these.
    mixtureWeightsLog10.assign(static_cast<size_t>(numGaussians), std::log10(1.0 / numGaussians));
    responsibilities.assign(static_cast<size_t>(numGaussians), std::vector<double>());
}

GaussianMixtureModel::~GaussianMixtureModel() {
    for (BayesianMultivariateGaussian* g : gaussians) delete g;
}

// Division rounded up: with partsize 300, 900 data give 899 / 300 + 1 = 3 chunks and 1000 give 4.
// The count is narrowed to 32 bits, so n must fit, and partsize must not be 0. For n = 0 the
// result is 1 when partsize is above 1, which is why callers test for empty data themselves.
int GaussianMixtureModel::numChunks(size_t n) const {
    return static_cast<int>((static_cast<int32_t>(n) - 1) / param.partsize + 1);
}

// Calls fn(chunk, start, end) for consecutive ranges of partsize data, the last one possibly
// shorter. The ranges depend on n and partsize, not on the workers, so sums kept per chunk can be
// added in the same order on any machine. When run in parallel, fn may write only to its own range
// or to its chunk's slot.
void GaussianMixtureModel::forEachChunk(size_t n, bool parallel,
                                        const std::function<void(int, size_t, size_t)>& fn) const {
    const int chunks = numChunks(n);
    const size_t p = static_cast<size_t>(param.partsize);
    auto bounds = [&](int c) {
        const size_t start = static_cast<size_t>(c) * p;
        return std::make_pair(start, std::min(n, start + p));
    };
    // Here the chunks run in ascending order on the calling thread. evaluateData relies on that
    // when its chunks share one random generator.
    if (!taskQueue || !parallel) {
        for (int c = 0; c < chunks; ++c) {
            const auto b = bounds(c);
            fn(c, b.first, b.second);
        }
        return;
    }
    // The calling thread runs the first chunk itself while the workers take
    // the others; a pass of one chunk then costs no hand-over at all.
    std::vector<std::future<void>> futures;
    futures.reserve(static_cast<size_t>(chunks));
    for (int c = 1; c < chunks; ++c) {
        const auto b = bounds(c);
        // fn is captured by reference, while c and b are copied because they change or go away
        // with each turn of the loop.
        thread_coop::task_type task([&fn, c, b] { fn(c, b.first, b.second); });
        futures.push_back(task.get_future());
        taskQueue->enqueue(std::move(task));
    }
    std::exception_ptr first;
    try {
        const auto b = bounds(0);
        fn(0, b.first, b.second);
    } catch (...) {
        first = std::current_exception();
    }
    // Every chunk ends before any failure is rethrown: the tasks refer to
    // this frame. The first failure in chunk order wins.
    for (auto& f : futures) taskQueue->wait(f);
    if (first) std::rethrow_exception(first);
    for (auto& f : futures) f.get();
}

// Copies the annotations into one flat array, value a of datum i at i * d + a, so the inner loops
// read consecutive memory. While runVBEM has packedFor_ set, a call with the same vector returns
// the existing copy; the match is by the vector's address, so a change to its contents would go
// unnoticed. Otherwise the buffer is refilled, which ends the validity of earlier pointers.
const double* GaussianMixtureModel::packedValues(const std::vector<Datum*>& data) {
    if (packedFor_ == &data) return packed_.data();
    const size_t d = priorMean.size();
    packed_.resize(data.size() * d);
    for (size_t i = 0; i < data.size(); ++i) std::copy_n(data[i]->x.data(), d, &packed_[i * d]);
    return packed_.data();
}

void GaussianMixtureModel::runVBEM(std::vector<Datum*>& data) {
    packedValues(data);
    // Set after the packing: set before, packedValues would take the buffer as already filled and
    // return it unfilled.
    packedFor_ = &data;
    // The EM reads the packed copy; no step changes the data's values.
    struct Unpack {
        GaussianMixtureModel& m;
        // Runs on exceptions too. Clearing the key keeps a later vector at the same address from
        // matching old values, and the swap gives the memory back, which clear() would not.
        ~Unpack() {
            m.packedFor_ = nullptr;
            std::vector<double>().swap(m.packed_);
        }
    } unpack{*this};
    initRandomModel(data, param.kmeans_iter);
    if (param.debug) {
        fprintf(stderr, "Model after random init\n");
        print(stderr);
    }
    for (int i = 0; i < param.max_iter; ++i) {
        EStep(data);
        MStep(data);
        const double delta = mixtureWeightDelta();
        if (param.debug) fprintf(stderr, "iter %d: mixture weight delta %.5f\n", i, delta);
        // i counts from 0, so with min_iter 10 the earliest exit is at i = 9, after ten passes.
        // max_iter bounds the loop when the weights keep moving.
        if (i >= param.min_iter - 1 && delta < param.prob_tol) break;
    }
    // Has to follow the last EStep, whose responsibilities it reuses. It replaces the parameters
    // shaped by the priors with those used for scoring.
    evaluateModelParam(data);
    if (param.debug) {
        fprintf(stderr, "Model after EM\n");
        print(stderr);
    }
}

// Places the components by k-means, then gives them random covariances. The draws come from the
// shared generator in component order: means first, replacements for empty clusters during the
// iterations, covariances last. Changing that order changes the fitted model for a given seed.
void GaussianMixtureModel::initRandomModel(std::vector<Datum*>& data, int kmeansIterations) {
    static Timer* timer = Timer::get("VBEM::initRandomModel");
    ScopedTimer scoped(timer);
    for (BayesianMultivariateGaussian* g : gaussians) g->initializeRandomMean(*random);
    const size_t d = priorMean.size(), k = gaussians.size();
    const int chunks = data.empty() ? 0 : numChunks(data.size());
    const double* values = packedValues(data);
    for (int iter = 0; iter < kmeansIterations; ++iter) {
        if (!data.empty())
            forEachChunk(data.size(), true, [&](int, size_t start, size_t end) {
                for (size_t i = start; i < end; ++i) {
                    double best = DBL_MAX;
                    const MultivariateGaussian* assigned = nullptr;
                    for (const BayesianMultivariateGaussian* g : gaussians) {
                        const double dist = g->distanceSquared(values + i * d);
                        if (dist < best) {
                            best = dist;
                            assigned = g;
                        }
                    }
                    // A tie goes to the component that comes first, because the comparison is
                    // strict. If no distance is below DBL_MAX, NaN included, the datum gets a null
                    // assignment and is counted in no cluster below.
                    data[i]->assignedGaussian = assigned;
                }
            });
        // mu becomes the accumulator for the new mean, so it can be cleared only once the
        // assignment pass, which measures distances from it, has ended.
        for (BayesianMultivariateGaussian* g : gaussians) std::fill(g->mu.begin(), g->mu.end(), 0.0);
        // One set of sums and counts per chunk lets the workers add without locks. They are joined
        // in chunk order afterwards, so floating-point rounding is the same for any number of
        // threads.
        std::vector<std::vector<Vector>> sums(static_cast<size_t>(chunks),
                                              std::vector<Vector>(k, Vector(d, 0.0)));
        std::vector<std::vector<int32_t>> counts(static_cast<size_t>(chunks), std::vector<int32_t>(k, 0));
        if (!data.empty())
            forEachChunk(data.size(), true, [&](int c, size_t start, size_t end) {
                std::vector<Vector>& s = sums[static_cast<size_t>(c)];
                std::vector<int32_t>& n = counts[static_cast<size_t>(c)];
                for (size_t i = start; i < end; ++i)
                    for (size_t j = 0; j < k; ++j)
                        if (gaussians[j] == data[i]->assignedGaussian) {
                            n[j] += 1;
                            const double* x = values + i * d;
                            double* sum = &s[j].data()[0];
                            for (size_t a = 0; a < d; ++a) sum[a] += x[a];
                            break;
                        }
            });
        std::vector<int64_t> total(k, 0);
        for (size_t c = 0; c < sums.size(); ++c)
            for (size_t j = 0; j < k; ++j) {
                gaussians[j]->mu += sums[c][j];
                total[j] += counts[c][j];
            }
        for (size_t j = 0; j < k; ++j) {
            // A cluster that attracted no datum is put at a new random mean; dividing by its count
            // would be 0 / 0.
            if (total[j] > 0)
                gaussians[j]->mu /= static_cast<double>(total[j]);
            else
                gaussians[j]->initializeRandomMean(*random);
        }
    }
    for (BayesianMultivariateGaussian* g : gaussians) {
        g->probSum = 1.0 / numGaussians;
        g->initializeRandomCovariance(*random);
    }
}

// Computes for each datum the share each component has in it, stored as
// responsibilities[component][datum]. Unlike mixtureLikelihood it adds no mixtureWeightsLog10; the
// components get the sum of hp_lambda through their precompute step, which must come before
// evaluateDatumLog10.
void GaussianMixtureModel::EStep(const std::vector<Datum*>& data) {
    static Timer* timer = Timer::get("VBEM::EStep");
    static Timer* chunkTimer = Timer::get("EStep_compute");
    ScopedTimer scoped(timer);
    double sumLambda = 0;
    for (const BayesianMultivariateGaussian* g : gaussians) sumLambda += g->hp_lambda;
    for (size_t k = 0; k < gaussians.size(); ++k) {
        gaussians[k]->precomputeDenominatorForVariationalBayes(sumLambda);
        // Sized before the workers start, so they write to separate elements and no vector is
        // reallocated under them.
        responsibilities[k].resize(data.size());
    }
    if (data.empty()) return;
    const size_t kk = gaussians.size(), d = priorMean.size();
    const double* values = packedValues(data);
    forEachChunk(data.size(), true, [&](int, size_t start, size_t end) {
        ScopedTimer t(chunkTimer);
        std::vector<double> l(kk);
        for (size_t i = start; i < end; ++i) {
            double m = -DBL_MAX;
            for (size_t k = 0; k < kk; ++k) {
                l[k] = gaussians[k]->evaluateDatumLog10(values + i * d);
                m = std::max(m, l[k]);
            }
            double s = 0;
            for (size_t k = 0; k < kk; ++k) {
                // This is 10^(l - m), taken relative to the largest term so that at least one term
                // is 1 and s cannot underflow to 0. Log10 values of -500 and -501 become 1 and
                // 0.1, hence shares of 0.909 and 0.091.
                l[k] = std::exp((l[k] - m) * kLn10);
                s += l[k];
            }
            for (size_t k = 0; k < kk; ++k) responsibilities[k][i] = l[k] / s;
        }
    });
}

void GaussianMixtureModel::MStep(const std::vector<Datum*>& data) {
    static Timer* timer = Timer::get("VBEM::MStep");
    ScopedTimer scoped(timer);
    maximizeGaussians(data, priorMean, priorScatter, param.shrinkage, param.dirichlet, param.prior_counts,
                      false);
}

// Shared by MStep, which passes the priors, and evaluateModelParam, which passes zeros and
// `plain`. Two passes over the data are needed because the scatter is taken around the new means:
// the first sums the responsibilities and weighted values, finalizeMean joins the chunks, and the
// second pass reads the resulting mu. With empty data both passes are skipped and the components
// finalize over 0 chunks.
void GaussianMixtureModel::maximizeGaussians(const std::vector<Datum*>& data, const Vector& m0,
                                             const Matrix& scatterPrior, double shrinkage, double dirichlet,
                                             double prior_counts, bool plain) {
    static Timer* muTimer = Timer::get("accumMu_compute");
    static Timer* sigmaTimer = Timer::get("accumSigma_compute");
    const int chunks = data.empty() ? 0 : numChunks(data.size());
    for (BayesianMultivariateGaussian* g : gaussians) g->resetAccumulators(chunks, plain);
    const size_t kk = gaussians.size(), d = priorMean.size();
    const double* values = data.empty() ? nullptr : packedValues(data);
    if (!data.empty())
        forEachChunk(data.size(), true, [&](int c, size_t start, size_t end) {
            ScopedTimer t(muTimer);
            // Totals build up in arrays local to the chunk, and the Gaussians are touched once at
            // its end, in the slot of chunk c that no other worker writes.
            std::vector<double> n(kk, 0.0), sums(kk * d, 0.0);
            std::vector<const double*> r(kk);
            for (size_t k = 0; k < kk; ++k) r[k] = responsibilities[k].data();
            for (size_t i = start; i < end; ++i) {
                const double* x = values + i * d;
                for (size_t k = 0; k < kk; ++k) {
                    const double rk = r[k][i];
                    n[k] += rk;
                    double* sum = &sums[k * d];
                    for (size_t a = 0; a < d; ++a) sum[a] += rk * x[a];
                }
            }
            for (size_t k = 0; k < kk; ++k) {
                gaussians[k]->chunkProbSum[static_cast<size_t>(c)] += n[k];
                Vector& sum = gaussians[k]->chunkMuSum[static_cast<size_t>(c)];
                for (size_t a = 0; a < d; ++a) sum[a] += sums[k * d + a];
            }
        });
    for (BayesianMultivariateGaussian* g : gaussians) g->finalizeMean(chunks, m0, shrinkage);
    if (!data.empty())
        forEachChunk(data.size(), true, [&](int c, size_t start, size_t end) {
            ScopedTimer t(sigmaTimer);
            std::vector<double> m(kk * d * d, 0.0), diff(d), mus(kk * d);
            std::vector<const double*> r(kk);
            for (size_t k = 0; k < kk; ++k) {
                r[k] = responsibilities[k].data();
                for (size_t a = 0; a < d; ++a) mus[k * d + a] = gaussians[k]->mu[a];
            }
            for (size_t i = start; i < end; ++i) {
                const double* x = values + i * d;
                for (size_t k = 0; k < kk; ++k) {
                    const double rk = r[k][i];
                    const double* mu = &mus[k * d];
                    for (size_t a = 0; a < d; ++a) diff[a] = x[a] - mu[a];
                    double* mk = &m[k * d * d];
                    for (size_t j = 0; j < d; ++j) {
                        const double dj = diff[j] * rk;
                        double* row = mk + j * d;
                        // Fills cells with l >= j, the upper triangle, as the scatter is
                        // symmetric: 6 of 9 cells for d = 3. The others stay 0 in chunkScatter, so
                        // finalizeCovariance must not read them as sums.
                        for (size_t l = j; l < d; ++l) row[l] += diff[l] * dj;
                    }
                }
            }
            for (size_t k = 0; k < kk; ++k) {
                Matrix& out = gaussians[k]->chunkScatter[static_cast<size_t>(c)];
                // Overwrites the chunk's matrix, where the mean pass adds to its slots. std::copy
                // does not resize, so resetAccumulators must have left room for d * d cells.
                std::copy(m.begin() + static_cast<std::ptrdiff_t>(k * d * d),
                          m.begin() + static_cast<std::ptrdiff_t>((k + 1) * d * d), out.data().begin());
            }
        });
    for (BayesianMultivariateGaussian* g : gaussians)
        g->finalizeCovariance(chunks, m0, scatterPrior, plain, shrinkage, dirichlet, prior_counts);
}

// Besides measuring the change, it stores the new weights, so calling it twice without an M step
// between gives a second delta of about 0. The delta sums the absolute log10 changes: going from
// 0.5 and 0.5 to 0.6 and 0.4 gives 0.0792 + 0.0969 = 0.1761.
double GaussianMixtureModel::mixtureWeightDelta() {
    const size_t kk = gaussians.size();
    std::vector<double> w(kk);
    double total = 0;
    for (const BayesianMultivariateGaussian* g : gaussians) total += g->probSum;
    for (size_t k = 0; k < kk; ++k) w[k] = std::log10(gaussians[k]->probSum / total);
    double m = -DBL_MAX;
    for (double v : w) m = std::max(m, v);
    double s = 0;
    for (double v : w) s += std::pow(10.0, v - m);
    for (double& v : w) v = std::log10(std::pow(10.0, v - m) / s);
    double delta = 0;
    for (size_t k = 0; k < kk; ++k) delta += std::fabs(mixtureWeightsLog10[k] - w[k]);
    mixtureWeightsLog10 = w;
    return delta;
}

void GaussianMixtureModel::evaluateModelParam(const std::vector<Datum*>& data) {
    static Timer* timer = Timer::get("VBEM::evaluateModelParam");
    ScopedTimer scoped(timer);
    const size_t d = priorMean.size();
    // Zero priors and `plain` refit the components from the data and the last responsibilities
    // alone.
    maximizeGaussians(data, Vector(d, 0.0), Matrix(d, d, 0.0), 0, 0, 0, true);
    // Without a prior scatter nothing keeps a covariance from being singular, for example in a
    // component holding very few data, so it is repaired before the scoring needs it.
    for (BayesianMultivariateGaussian* g : gaussians) g->ensurePositiveDefinite(1e-4);
    // Called for its side effect: the stored weights must match the probSum values of the refit.
    // The delta is dropped.
    mixtureWeightDelta();
}

void GaussianMixtureModel::print(FILE* out) const {
    std::vector<std::pair<double, int>> order;
    for (size_t k = 0; k < gaussians.size(); ++k)
        order.emplace_back(mixtureWeightsLog10[k], static_cast<int>(k));
    // Sorted by ascending weight and walked backwards, so the heaviest component is printed first,
    // under its original index.
    std::sort(order.begin(), order.end());
    fprintf(out, "GaussianMixtureModel: \n");
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        fprintf(out, "Gaussians[%d]:\n", it->second);
        fprintf(out, "    mixtureWeightLog10 = %f\n", it->first);
        gaussians[static_cast<size_t>(it->second)]->print(out, "    ");
    }
}

// Returns the mixture's likelihood in two parts, 10^maxOut times the returned sum, so that a
// caller can stay in log10 space. With at least one finite term the sum lies between 1 and the
// number of components; if all are -inf it is 0.
double GaussianMixtureModel::mixtureLikelihood(const Datum& datum, double* maxOut) const {
    const size_t kk = gaussians.size();
    // Up to 64 components need no heap allocation; this runs for each datum and again for each
    // random sample of a missing value.
    double small[64];
    std::vector<double> large;
    double* v = small;
    if (kk > 64) {
        large.resize(kk);
        v = large.data();
    }
    double m = -DBL_MAX;
    for (size_t k = 0; k < kk; ++k) {
        v[k] = mixtureWeightsLog10[k] + gaussians[k]->evaluateDatumLog10(datum);
        m = std::max(m, v[k]);
    }
    double s = 0;
    for (size_t k = 0; k < kk; ++k) s += std::pow(10.0, v[k] - m);
    *maxOut = m;
    return s;
}

// A datum with all annotations is scored exactly and draws nothing from rnd. One with a gap is
// averaged over random fills, so the number of draws depends on the data.
double GaussianMixtureModel::evaluateDatum(Datum& datum, JavaUtil::Random& rnd, bool keepFinite) const {
    for (bool b : datum.missing)
        if (b) return evaluateDatumMarginalized(datum, rnd, keepFinite);
    double m = 0;
    const double s = mixtureLikelihood(datum, &m);
    return m + std::log10(s);
}

// Returns log10 of the mean likelihood over standard normal fills of the missing annotations. The
// last fills stay in datum.x, but the `missing` flags are untouched, so the next model draws its
// own values and code reading x must check the flags.
double GaussianMixtureModel::evaluateDatumMarginalized(Datum& datum, JavaUtil::Random& rnd,
                                                       bool keepFinite) const {
    const int samples = param.iter_for_marginal;
    double total = 0;
    int64_t count = 0;
    // With keepFinite the same sum is also kept in log10 space (top +
    // log10(scaled)), for a datum so far from every component that each
    // linear term underflows to 0.
    double top = -HUGE_VAL, scaled = 0;
    auto sample = [&] {
        double m = 0;
        const double s = mixtureLikelihood(datum, &m);
        total += std::pow(10.0, m) * s;
        ++count;
        if (!keepFinite) return;
        const double v = m + std::log10(s);
        // When a larger v arrives, the old sum is rescaled to it. For -400 and then -399, scaled
        // goes from 1 to 1 * 0.1 + 1 = 1.1 with top at -399, and the mean of the two is -399 +
        // log10(0.55) = -399.26, where the linear total is 0.
        if (v > top) {
            scaled = scaled * std::pow(10.0, top - v) + 1;
            top = v;
        } else {
            scaled += std::pow(10.0, v - top);
        }
    };
    const size_t d = datum.x.size();
    // Mode 0 redraws one missing annotation at a time, the other gaps keeping what x holds at that
    // moment; the other modes redraw all gaps for each sample. Both take samples times the number
    // of gaps: 2 gaps and 10 samples give 20 evaluations, but 20 draws in mode 0 against 40
    // otherwise.
    if (param.iter_for_marginal_mode == 0) {
        for (size_t j = 0; j < d; ++j) {
            if (!datum.missing[j]) continue;
            for (int s = 0; s < samples; ++s) {
                datum.x[j] = rnd.nextGaussian();
                sample();
            }
        }
    } else {
        int64_t missingCount = 0;
        for (bool b : datum.missing) missingCount += b;
        for (int64_t s = 0; s < samples * missingCount; ++s) {
            for (size_t j = 0; j < d; ++j)
                if (datum.missing[j]) datum.x[j] = rnd.nextGaussian();
            sample();
        }
    }
    // Used when the linear total is exactly 0, so data that did not underflow keep their linear
    // result. Without keepFinite top is still -inf and the function returns -inf.
    if (total == 0 && count > 0 && std::isfinite(top))
        return top + std::log10(scaled / static_cast<double>(count));
    return std::log10(total / static_cast<double>(count));
}

double GaussianMixtureModel::evaluateDatumInOneDimension(const Datum& datum, int annotation) const {
    const size_t a = static_cast<size_t>(annotation);
    // NaN tells findCulprit to pass over this annotation, so a random fill left in x cannot become
    // the culprit.
    if (datum.isMissing(a)) return NAN;
    const size_t kk = gaussians.size();
    std::vector<double> v(kk);
    for (size_t k = 0; k < kk; ++k) {
        const double s = gaussians[k]->sigma(a, a);
        const double z = (datum.x[a] - gaussians[k]->mu[a]) / s;
        v[k] = mixtureWeightsLog10[k] + z * z * kMinusHalfLog10E - std::log10(s * kSqrtTwoPi);
    }
    return logSum10(v.data(), kk);
}

// The positive model must run first with `contrastive` false, leaving its log10 likelihood in
// datum.lod; the negative model then runs with it true and reads that value. A NaN score clears
// `valid` and stops the other chunks at their next datum, so the scores are incomplete and the
// caller has to test `valid`.
void GaussianMixtureModel::evaluateData(std::vector<Datum*>& data, bool contrastive) {
    static Timer* timer = Timer::get("VBEM::evaluateData");
    ScopedTimer scoped(timer);
    // Done once per model. Because the flag stays set, training has to be complete before the
    // first call.
    if (!evaluationReady) {
        for (BayesianMultivariateGaussian* g : gaussians) g->precomputeDenominatorForEvaluation();
        evaluationReady = true;
    }
    if (param.debug) fprintf(stderr, "evaluating %lu variants\n", static_cast<unsigned long>(data.size()));
    if (data.empty()) return;
    const int chunks = numChunks(data.size());
    auto evaluate = [&](size_t start, size_t end, JavaUtil::Random& rnd) {
        for (size_t i = start; i < end; ++i) {
            if (!valid.load()) return;
            Datum& datum = *data[i];
            // The negative model's likelihood must stay finite where its
            // linear sum underflows: -inf would make the VQSLOD +inf. The
            // positive model's -inf is left to the replacement score below,
            // so that which data draw it, and with them every later draw of
            // the chunk, stay as they are.
            const double thisLod = evaluateDatum(datum, rnd, contrastive);
            if (std::isnan(thisLod)) {
                valid.store(false);
                return;
            }
            if (!contrastive)
                datum.lod = thisLod;
            else if (std::fabs(datum.lod) > DBL_MAX)
                datum.lod = (rnd.nextDouble() + 1) * param.min_accept_lod;
            else
                datum.lod = datum.prior - thisLod + datum.lod;
        }
    };
    // All draws come from the shared generator in datum order, so the scores do not depend on
    // partsize either, at the price of running on one thread.
    if (param.consistent) {
        forEachChunk(data.size(), false,
                     [&](int, size_t start, size_t end) { evaluate(start, end, *random); });
        return;
    }
    // A single draw seeds the streams of all chunks, so the shared generator advances equally for
    // any non-empty data. A chunk's stream follows from its index: scores change with partsize but
    // not with the number of workers.
    const int32_t u = static_cast<int32_t>(static_cast<uint64_t>(random->nextLong()) & 0xFFFFFFFFu);
    std::vector<JavaUtil::Random> streams(static_cast<size_t>(chunks));
    for (int c = 0; c < chunks; ++c) {
        const uint32_t uu = static_cast<uint32_t>(u);
        // The sums are unsigned so that they wrap, but u >> 2 shifts the signed value and carries
        // its sign: u = -8 contributes 0xFFFFFFFE. Shifting uu instead would change the seeds for
        // negative u.
        const uint32_t mix =
            0x9E3779B9u + static_cast<uint32_t>(c) + (uu << 6) + static_cast<uint32_t>(u >> 2);
        const int32_t h = static_cast<int32_t>(uu ^ mix);
        streams[static_cast<size_t>(c)].setSeed(static_cast<int64_t>(h));
    }
    forEachChunk(data.size(), true, [&](int c, size_t start, size_t end) {
        evaluate(start, end, streams[static_cast<size_t>(c)]);
    });
}

// Picks for each datum the annotation whose positive minus negative log10 likelihood is lowest,
// the one that speaks most against the variant. Differences of 0.4, -1.2 and -0.3 give culprit 1,
// and a tie keeps the earlier index. The culprit stays -1 when no annotation can be compared. Both
// models must be trained; they are only read here, so the chunks can share them.
void findCulprit(std::vector<Datum*>& data, GaussianMixtureModel* positive, GaussianMixtureModel* negative) {
    static Timer* timer = Timer::get("findCulprit");
    ScopedTimer scoped(timer);
    if (data.empty()) return;
    positive->forEachChunk(data.size(), true, [&](int, size_t start, size_t end) {
        for (size_t i = start; i < end; ++i) {
            Datum& datum = *data[i];
            datum.culprit = -1;
            if (datum.x.empty()) continue;
            double best = DBL_MAX;
            for (size_t j = 0; j < datum.x.size(); ++j) {
                const double p = positive->evaluateDatumInOneDimension(datum, static_cast<int>(j));
                const double q = negative->evaluateDatumInOneDimension(datum, static_cast<int>(j));
                if (!std::isnan(p) && !std::isnan(q) && p - q < best) {
                    best = p - q;
                    datum.culprit = static_cast<int32_t>(j);
                }
            }
        }
    });
}

} // namespace quiravel
