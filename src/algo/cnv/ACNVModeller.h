// The allelic copy-number models of a joint segmentation, fitted by Markov
// chain Monte Carlo:
//   - copy ratio: one mean per segment for the targets' values, one shared
//     variance, an outlier probability (Beta(5, 95) prior) and one outlier
//     indicator per target;
//   - allelic fraction: one minor-allele fraction per segment, the mean and
//     variance of a gamma reference bias and an outlier probability.
// Continuous parameters take one slice-sampling step each per iteration.
// Both runs start from the generator seeded with 42, so a fit depends only on
// its segments. Single-threaded.
#pragma once

#include "algo/cnv/AllelicFraction.h"
#include "algo/cnv/JointSegment.h"
#include "algo/cnv/PosteriorSummary.h"
#include "algo/cnv/SliceSampler.h"
#include "base/JavaUtil.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quiravel {

class OutputFile;

class CopyRatioModeller {
public:
    virtual ~CopyRatioModeller() = default;

    void initialize(const std::vector<JointSegment>& segments);
    void runMCMC(JavaUtil::Random& rng, SliceSampler& sampler, int samples, int burnIn);
    void sampleVariance(JavaUtil::Random& rng, SliceSampler& sampler);
    void sampleOutlierProbability(JavaUtil::Random& rng);
    void sampleSegmentMeans(JavaUtil::Random& rng, SliceSampler& sampler);
    void sampleOutlierIndicators(JavaUtil::Random& rng);
    double logConditionalOfSegmentMean(double mean, size_t segment) const;
    double logConditionalOfVariance(double variance) const;
    std::vector<PosteriorSummary> getSegmentMeanSummaries(double alpha) const;

    std::vector<double> segmentMeans;
    std::vector<std::vector<bool>> outlierIndicators;
    double variance = 0;
    double outlierProbability = 0.05;
    std::vector<std::vector<double>> meanSamples;
    std::vector<std::vector<std::vector<bool>>> indicatorSamples;
    std::vector<double> varianceSamples;
    std::vector<double> outlierProbabilitySamples;
    std::vector<JointSegment> segments;
    std::vector<std::vector<double>> coverages;
    double initialVariance = 0;
    double varianceSliceWidth = 0;
    double minCoverage = 0;
    double maxCoverage = 0;
    double meanSliceWidth = 0;
    double outlierLogDensity = 0;
    int32_t targetCount = 0;
};

class AllelicFractionModeller {
public:
    virtual ~AllelicFractionModeller() = default;

    void initialize(const std::vector<JointSegment>& segments, AllelicFraction* data);
    void runMCMC(JavaUtil::Random& rng, SliceSampler& sampler, int samples, int burnIn);
    void sampleMeanBias(JavaUtil::Random& rng, SliceSampler& sampler);
    void sampleBiasVariance(JavaUtil::Random& rng, SliceSampler& sampler);
    void sampleOutlierProbability(JavaUtil::Random& rng, SliceSampler& sampler);
    void sampleMinorFractions(JavaUtil::Random& rng, SliceSampler& sampler);
    std::vector<PosteriorSummary> getMinorFractionSummaries(double alpha) const;

    double meanBias = 1;
    double biasVariance = 0.1;
    double outlierProbability = 0.01;
    std::vector<double> minorFractions;
    std::vector<double> meanBiasSamples;
    std::vector<double> biasVarianceSamples;
    std::vector<double> outlierProbabilitySamples;
    std::vector<std::vector<double>> minorFractionSamples;
    std::vector<JointSegment> segments;
    AllelicFraction* data = nullptr;
    double meanBiasWidth = 0;
    double biasVarianceWidth = 0;
    double outlierProbabilityWidth = 0;
    std::vector<double> minorFractionWidths;
};

class ACNVModeller {
public:
    ACNVModeller(std::vector<JointSegment> segments, AllelicFraction* data, int copyRatioSamples,
                 int copyRatioBurnIn, int alleleFractionSamples, int alleleFractionBurnIn);
    virtual ~ACNVModeller() = default;

    void fitModel();
    // Joins neighbouring segments of one contig whose copy-ratio and minor
    // fraction summaries are both within the given number of credible
    // interval widths of each other.
    void mergeSimilarSegments(double copyRatioThreshold, double alleleFractionThreshold);
    // The segment table and the two parameter tables, written into the given
    // outputs' working files (".seg", ".af.param", ".cr.param").
    void writeModelledSegments(OutputFile& seg, OutputFile& af, OutputFile& cr,
                               const std::string& sample) const;

    std::vector<JointSegment> segments;
    AllelicFraction* data;
    JavaUtil::Random rng;
    SliceSampler sampler;
    int copyRatioSamples, copyRatioBurnIn, alleleFractionSamples, alleleFractionBurnIn;
    std::vector<PosteriorSummary> copyRatioSummaries;
    std::vector<PosteriorSummary> alleleFractionSummaries;
    CopyRatioModeller copyRatio;
    AllelicFractionModeller alleleFraction;
    int fits = 0; // number of fitModel calls (diagnostics and tests)
};

} // namespace quiravel
