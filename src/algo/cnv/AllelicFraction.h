// AllelicFraction: the tumor's heterozygous sites (reference and alternate
// read counts where the matched normal is heterozygous) and what reads them:
// the likelihood of the counts under one minor-allele fraction per segment,
// a gamma-distributed reference bias and an outlier component; its
// maximum-likelihood fit; the SNP segmentation (circular binary segmentation
// of each site's most likely minor fraction, alternated with the fit until
// the breakpoints repeat); and the weights with which a small or spurious
// segment picks the neighbour it joins.
//
// The optimiser settings and the merge generator (`cnvRandom`) are state of
// this object, so two runs in one process never share them. Single-threaded.
#pragma once

#include "algo/cnv/JointSegment.h"
#include "algo/cnv/Segments.h"
#include "base/BrentOptimizer.h"
#include "base/JavaUtil.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quiravel {

class thread_coop;

struct HetSite {
    std::string contig;
    uint32_t position = 0; // 0-based
    int32_t refCount = 0;
    int32_t altCount = 0;
};

// ln of the binomial likelihood of the counts, without its coefficient, when
// reference reads are favoured by lambda and the minor fraction is f, the
// reference allele on either haplotype (0 x ln 0 taken as 0).
double snpLogLikelihood(int32_t alt, int32_t ref, double lambda, double f);
// The same integrated over a gamma(alpha, rate beta) bias, by a gamma-shaped
// approximation matched at the integrand's mode.
double gammaBiasLogLikelihood(int32_t alt, int32_t ref, double alpha, double beta, double f);
// The median of all differences p_i - q_j.
double hodgesLehmannShift(const std::vector<double>& p, const std::vector<double>& q);
// (weight of joining M to L, weight of joining M to R) from the shifts L-M
// and M-R.
std::pair<double, double> mergeWeightsFromShifts(const std::vector<double>& l, const std::vector<double>& m,
                                                 const std::vector<double>& r);
// mergeWeightsFromShifts over the copy-ratio values of the three segments;
// (-1, -1) when one has no targets.
std::pair<double, double> copyRatioMergeWeights(const JointSegment& l, const JointSegment& m,
                                                const JointSegment& r);
// (alt / depth, depth); throws RuntimeError for a site without reads.
std::pair<double, int32_t> altAlleleFraction(int32_t ref, int32_t alt);
// The two-sample Kolmogorov-Smirnov distance.
double ksDistance(std::vector<double> a, std::vector<double> b);
// The values of a segment's targets.
std::vector<double> targetValues(const JointSegment& s);

class AllelicFraction {
public:
    typedef IntervalList::Target TargetRecord;

    AllelicFraction();
    virtual ~AllelicFraction() = default;
    AllelicFraction(const AllelicFraction&) = delete;
    AllelicFraction& operator=(const AllelicFraction&) = delete;

    // Regroups `incoming` into `sites`: each contig's sites in their order,
    // the contigs in byte order of their names.
    void groupSitesByContig();
    // Probes, optimiser settings, the signal at bias 1 and cnvRandom seeded 42.
    void prepare();

    double segmentLogLikelihood(size_t s, double meanBias, double biasVariance, double outlierProb,
                                double fraction) const;
    double logLikelihood(double meanBias, double biasVariance, double outlierProb) const;
    // logLikelihood(meanBias, biasVariance, p) as a function of p alone, for
    // the stored minor fractions; much cheaper per call, same values.
    std::function<double(double)> outlierLikelihood(double meanBias, double biasVariance) const;
    void initializeMinorFractions();
    void fitParameters();
    std::vector<double> segmentationSignal(double lambda) const;
    void segmentSNPs();
    void runSNPSegmentation(int limit);

    // Neighbour weights of a middle piece (see the segment merging).
    std::pair<double, double> ksWeights(const JointSegment& l, const JointSegment& m,
                                        const JointSegment& r) const;
    std::pair<double, double> neighbourWeights(const JointSegment& l, const JointSegment& m,
                                               const JointSegment& r) const;

    // Sites [first, end) of entry s of the SNP segments.
    std::pair<int, int> siteRange(size_t s) const;

    std::vector<HetSite> sites;
    std::vector<HetSite> incoming;
    std::vector<std::string> contigNames;
    std::vector<std::string> sortedNames;
    std::vector<TargetRecord> probes;
    std::unique_ptr<Segments> snpSegments;
    std::vector<double> minorFractions;
    std::vector<double> cachedSignal;
    double cachedBias = 1.0;
    double meanBias = 1.0;
    double biasVariance = 0.1;
    double outlierProbability = 0.01;

    BrentOptimizer optimizer;
    // Spreads the per-segment sums and the per-site searches over the run's
    // threads (null: all on the calling thread).
    thread_coop* coop = nullptr;
    // Sums over fewer sites stay on the calling thread: every density
    // evaluation waits for its tasks, and on a busy machine the hand-over
    // costs more than it saves on a few thousand sites.
    size_t minParallelWork = 16384;
    JavaUtil::Random cnvRandom;
    // Where the debug listings go: files beside this path.
    std::string debugPath;

private:
    // body(from, to) over contiguous runs of entries of about equal weight,
    // on the pool when the work is large enough.
    void forChunks(const std::vector<size_t>& weights, const std::function<void(size_t, size_t)>& body) const;
    std::vector<size_t> segmentWeights() const;
    void writeDebug(const char* base, const std::function<void(FILE*)>& body) const;
    std::vector<double> signal_;       // the values the SNP segments were made from
    std::vector<double> uniformTerms_; // per site, set by prepare
};

} // namespace quiravel
