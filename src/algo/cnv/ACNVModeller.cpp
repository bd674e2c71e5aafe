#include "algo/cnv/ACNVModeller.h"

#include "algo/cnv/BetaFunctions.h"
#include "algo/cnv/StdioWriteCheck.h"
#include "base/Exception.h"
#include "base/LogMath.h"
#include "base/Timer.h"
#include "readdata/io/OutputFile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

namespace quiravel {

namespace {

constexpr double kLog10E = 0.4342944819032518;
constexpr double kAlpha = 0.05;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kMinusInf = -std::numeric_limits<double>::infinity();

// Iterations 1 .. samples - 1, kept from the burn-in on.
void runChain(int samples, int burnIn, const std::function<void()>& iterate,
              const std::function<void()>& keep) {
    if (samples < 2) return;
    for (int i = 1; i < samples; ++i) {
        iterate();
        if (i >= burnIn) keep();
    }
}

std::vector<PosteriorSummary> perSegmentSummaries(const std::vector<std::vector<double>>& kept,
                                                  size_t segments, double alpha) {
    std::vector<PosteriorSummary> out;
    for (size_t s = 0; s < segments; ++s) {
        std::vector<double> v;
        v.reserve(kept.size());
        for (const auto& sample : kept) v.push_back(sample[s]);
        out.push_back(getPosteriorSummary(v, alpha));
    }
    return out;
}

} // namespace

// ---- copy ratio ---------------------------------------------------------------

void CopyRatioModeller::initialize(const std::vector<JointSegment>& list) {
    segments = list;
    targetCount = 0;
    segmentMeans.clear();
    outlierIndicators.clear();
    coverages.clear();
    minCoverage = 2147483647.0;
    maxCoverage = -2147483647.0;
    double varianceSum = 0;
    int varianceCount = 0;
    for (const JointSegment& g : segments) {
        std::vector<double> x = targetValues(g);
        const double n = static_cast<double>(x.size());
        targetCount += static_cast<int32_t>(x.size());
        double sum = 0;
        for (double v : x) {
            minCoverage = std::min(minCoverage, v);
            maxCoverage = std::max(maxCoverage, v);
            sum += v;
        }
        const double m = sum / n;
        // A segment of fewer than two targets has no sample variance and is
        // left out of the initial variance.
        if (x.size() >= 2) {
            double sq = 0, dev = 0;
            for (double v : x) {
                sq += (v - m) * (v - m);
                dev += v - m;
            }
            varianceSum += (sq - dev * dev / n) / (n - 1);
            ++varianceCount;
        }
        segmentMeans.push_back(m);
        outlierIndicators.emplace_back(x.size(), false);
        coverages.push_back(std::move(x));
    }
    initialVariance = varianceCount > 0 ? varianceSum / varianceCount : 1.0;
    variance = initialVariance;
    varianceSliceWidth = std::sqrt(2 * initialVariance / targetCount) / 10;
    meanSliceWidth = std::sqrt(initialVariance * static_cast<double>(segments.size()) / targetCount);
    outlierLogDensity = -std::log(maxCoverage - minCoverage);
    outlierProbability = 0.05;
    meanSamples.clear();
    indicatorSamples.clear();
    varianceSamples.clear();
    outlierProbabilitySamples.clear();
}

double CopyRatioModeller::logConditionalOfSegmentMean(double mean, size_t s) const {
    double sum = 0;
    const std::vector<double>& x = coverages[s];
    for (size_t t = 0; t < x.size(); ++t)
        if (!outlierIndicators[s][t]) sum += (x[t] - mean) * (x[t] - mean);
    return -sum / (2 * variance);
}

double CopyRatioModeller::logConditionalOfVariance(double v) const {
    double sum = 0;
    const double halfLog = 0.5 * std::log(v);
    for (size_t s = 0; s < coverages.size(); ++s) {
        const std::vector<double>& x = coverages[s];
        for (size_t t = 0; t < x.size(); ++t)
            if (!outlierIndicators[s][t])
                sum += (x[t] - segmentMeans[s]) * (x[t] - segmentMeans[s]) / (2 * v) + halfLog;
    }
    return -sum;
}

void CopyRatioModeller::sampleVariance(JavaUtil::Random& rng, SliceSampler& sampler) {
    variance = sampler.sample(
        rng, [&](double v) { return logConditionalOfVariance(v); }, 1e-10, 10, variance, varianceSliceWidth);
}

void CopyRatioModeller::sampleOutlierProbability(JavaUtil::Random& rng) {
    int32_t outliers = 0;
    for (const auto& bits : outlierIndicators)
        for (bool b : bits) outliers += b;
    const double u = rng.nextDouble();
    outlierProbability = incompleteBetaInverse(5.0 + outliers, 95.0 + targetCount - outliers, u);
}

void CopyRatioModeller::sampleSegmentMeans(JavaUtil::Random& rng, SliceSampler& sampler) {
    std::vector<double> means(segmentMeans.size());
    for (size_t s = 0; s < means.size(); ++s) {
        if (coverages[s].empty()) {
            means[s] = kNaN;
            continue;
        }
        means[s] = sampler.sample(
            rng, [&](double m) { return logConditionalOfSegmentMean(m, s); }, minCoverage, maxCoverage,
            segmentMeans[s], meanSliceWidth);
    }
    segmentMeans.swap(means);
}

void CopyRatioModeller::sampleOutlierIndicators(JavaUtil::Random& rng) {
    const double pi = outlierProbability, v = variance;
    const double outlierTerm = std::log(pi) + outlierLogDensity;
    std::vector<std::vector<bool>> bits(outlierIndicators.size());
    for (size_t s = 0; s < coverages.size(); ++s) {
        const std::vector<double>& x = coverages[s];
        bits[s].assign(x.size(), false);
        for (size_t t = 0; t < x.size(); ++t) {
            const double d = x[t] - segmentMeans[s];
            const double inlierTerm =
                std::log(1 - pi) - 0.5 * std::log(2 * 3.141592653589793 * v) - d * d / (2 * v);
            double p;
            // An outlier term of -inf, or a coverage range of 0 (an outlier
            // density of +inf), rules outliers out; an inlier term of -inf
            // makes the target an outlier.
            if (outlierTerm == kMinusInf || !(maxCoverage > minCoverage))
                p = 0;
            else if (inlierTerm == kMinusInf)
                p = 1;
            else {
                double pair[2] = {outlierTerm * kLog10E, inlierTerm * kLog10E};
                normalizeFromLog10(pair, pair + 2, false, false);
                p = pair[0];
            }
            bits[s][t] = p > rng.nextDouble();
        }
    }
    outlierIndicators.swap(bits);
}

void CopyRatioModeller::runMCMC(JavaUtil::Random& rng, SliceSampler& sampler, int samples, int burnIn) {
    runChain(
        samples, burnIn,
        [&]() {
            sampleVariance(rng, sampler);
            sampleOutlierProbability(rng);
            sampleSegmentMeans(rng, sampler);
            sampleOutlierIndicators(rng);
        },
        [&]() {
            varianceSamples.push_back(variance);
            outlierProbabilitySamples.push_back(outlierProbability);
            meanSamples.push_back(segmentMeans);
            indicatorSamples.push_back(outlierIndicators);
        });
}

std::vector<PosteriorSummary> CopyRatioModeller::getSegmentMeanSummaries(double alpha) const {
    return perSegmentSummaries(meanSamples, segments.size(), alpha);
}

// ---- allelic fraction -----------------------------------------------------

void AllelicFractionModeller::initialize(const std::vector<JointSegment>& list, AllelicFraction* d) {
    segments = list;
    data = d;
    data->fitParameters();
    meanBias = data->meanBias;
    biasVariance = data->biasVariance;
    outlierProbability = data->outlierProbability;
    minorFractions = data->minorFractions;
    const double mu = meanBias, v = biasVariance, pi = outlierProbability;
    meanBiasWidth = estimateSliceWidth([&](double x) { return data->logLikelihood(x, v, pi); }, mu);
    biasVarianceWidth = estimateSliceWidth([&](double x) { return data->logLikelihood(mu, x, pi); }, v);
    outlierProbabilityWidth = estimateSliceWidth(data->outlierLikelihood(mu, v), pi);
    minorFractionWidths.clear();
    for (size_t s = 0; s < minorFractions.size(); ++s) {
        const auto range = data->siteRange(s);
        if (range.first >= range.second)
            minorFractionWidths.push_back(minorFractions[s] / 10);
        else
            minorFractionWidths.push_back(estimateSliceWidth(
                [&](double f) { return data->segmentLogLikelihood(s, mu, v, pi, f); }, minorFractions[s]));
    }
    meanBiasSamples.clear();
    biasVarianceSamples.clear();
    outlierProbabilitySamples.clear();
    minorFractionSamples.clear();
}

void AllelicFractionModeller::sampleMeanBias(JavaUtil::Random& rng, SliceSampler& sampler) {
    const double v = biasVariance, pi = outlierProbability;
    meanBias = sampler.sample(
        rng, [&](double x) { return data->logLikelihood(x, v, pi); }, 0, 5, meanBias, meanBiasWidth);
}

void AllelicFractionModeller::sampleBiasVariance(JavaUtil::Random& rng, SliceSampler& sampler) {
    const double mu = meanBias, pi = outlierProbability;
    biasVariance = sampler.sample(
        rng, [&](double x) { return data->logLikelihood(mu, x, pi); }, 0, 1, biasVariance, biasVarianceWidth);
}

void AllelicFractionModeller::sampleOutlierProbability(JavaUtil::Random& rng, SliceSampler& sampler) {
    outlierProbability = sampler.sample(rng, data->outlierLikelihood(meanBias, biasVariance), 0, 0.1,
                                        outlierProbability, outlierProbabilityWidth);
}

void AllelicFractionModeller::sampleMinorFractions(JavaUtil::Random& rng, SliceSampler& sampler) {
    const double mu = meanBias, v = biasVariance, pi = outlierProbability;
    std::vector<double> f(minorFractions.size());
    for (size_t s = 0; s < f.size(); ++s) {
        const auto range = data->siteRange(s);
        if (range.first >= range.second) {
            f[s] = kNaN;
            continue;
        }
        f[s] = sampler.sample(
            rng, [&](double x) { return data->segmentLogLikelihood(s, mu, v, pi, x); }, 0, 0.5,
            minorFractions[s], minorFractionWidths[s]);
    }
    minorFractions = f;
    // The global densities read the fractions stored in the data.
    data->minorFractions = f;
}

void AllelicFractionModeller::runMCMC(JavaUtil::Random& rng, SliceSampler& sampler, int samples, int burnIn) {
    runChain(
        samples, burnIn,
        [&]() {
            sampleMeanBias(rng, sampler);
            sampleBiasVariance(rng, sampler);
            sampleOutlierProbability(rng, sampler);
            sampleMinorFractions(rng, sampler);
        },
        [&]() {
            meanBiasSamples.push_back(meanBias);
            biasVarianceSamples.push_back(biasVariance);
            outlierProbabilitySamples.push_back(outlierProbability);
            minorFractionSamples.push_back(minorFractions);
        });
}

std::vector<PosteriorSummary> AllelicFractionModeller::getMinorFractionSummaries(double alpha) const {
    return perSegmentSummaries(minorFractionSamples, segments.size(), alpha);
}

// ---- the modeller ---------------------------------------------------------

ACNVModeller::ACNVModeller(std::vector<JointSegment> list, AllelicFraction* d, int crSamples, int crBurnIn,
                           int afSamples, int afBurnIn)
    : segments(std::move(list)), data(d), copyRatioSamples(crSamples), copyRatioBurnIn(crBurnIn),
      alleleFractionSamples(afSamples), alleleFractionBurnIn(afBurnIn) {}

void ACNVModeller::fitModel() {
    data->snpSegments->setSegments(segments);
    rng.setSeed(42);
    {
        static Timer* fit = Timer::get("model_ml_fit");
        ScopedTimer t(fit);
        copyRatio.initialize(segments);
        alleleFraction.initialize(segments, data);
    }
    static Timer* mcmc = Timer::get("model_mcmc");
    ScopedTimer t(mcmc);
    copyRatio.runMCMC(rng, sampler, copyRatioSamples, copyRatioBurnIn);
    rng.setSeed(42);
    alleleFraction.runMCMC(rng, sampler, alleleFractionSamples, alleleFractionBurnIn);
    copyRatioSummaries = copyRatio.getSegmentMeanSummaries(kAlpha);
    alleleFractionSummaries = alleleFraction.getMinorFractionSummaries(kAlpha);
    ++fits;
}

namespace {

bool similar(const PosteriorSummary& x, const PosteriorSummary& y, double t) {
    if (std::isnan(x.centre) || std::isnan(y.centre)) return true;
    const double d = std::fabs(x.centre - y.centre);
    return (x.upper - x.lower) * t > d || (y.upper - y.lower) * t > d;
}

} // namespace

void ACNVModeller::mergeSimilarSegments(double tCR, double tAF) {
    if (segments.empty()) return;
    std::vector<JointSegment> list{segments[0]};
    std::vector<PosteriorSummary> cr{copyRatioSummaries[0]}, af{alleleFractionSummaries[0]};
    for (size_t q = 1; q < segments.size(); ++q) {
        JointSegment& p = list.back();
        if (p.contig == segments[q].contig && similar(cr.back(), copyRatioSummaries[q], tCR) &&
            similar(af.back(), alleleFractionSummaries[q], tAF)) {
            p = JointSegment::merge(p, segments[q]);
            cr.back() = combinePosteriorSummaries(cr.back(), copyRatioSummaries[q]);
            af.back() = combinePosteriorSummaries(af.back(), alleleFractionSummaries[q]);
        } else {
            list.push_back(segments[q]);
            cr.push_back(copyRatioSummaries[q]);
            af.push_back(alleleFractionSummaries[q]);
        }
    }
    segments.swap(list);
    copyRatioSummaries.swap(cr);
    alleleFractionSummaries.swap(af);
}

namespace {

void writeDeciles(FILE* f, const PosteriorSummary& s, bool last) {
    for (int d = 0; d < 9; ++d) fprintf(f, d < 8 || !last ? "%.8f\t" : "%.8f", s.deciles[d]);
}

void writeParam(FILE* f, const char* name, const PosteriorSummary& s) {
    fprintf(f, "%s\t%.8f\t%.8f\t%.8f\t", name, s.centre, s.lower, s.upper);
    writeDeciles(f, s, true);
    fputc('\n', f);
}

void writeTable(const OutputFile& out, const std::function<void(FILE*)>& body) {
    FILE* f = fopen(out.workingPath().c_str(), "w");
    if (!f) {
        // The system's reason on a line of its own, before the message.
        const int e = errno;
        throw RuntimeError(out.path() + ": " + strerror(e) + "\nFailed to open file " + out.path());
    }
    StdioWriteCheck check;
    body(f);
    if (const int e = check.close(f))
        throw RuntimeError(err_msg("Failed to close file %s: %s\n", out.path().c_str(), strerror(e)));
}

void writeParamHeader(FILE* f) {
    fputs("Parameter\tPost_Mode\tPost_Lo\tPost_Hi", f);
    for (int p = 10; p <= 90; p += 10) fprintf(f, "\tPost_%d", p);
    fputc('\n', f);
}

} // namespace

void ACNVModeller::writeModelledSegments(OutputFile& segOut, OutputFile& afOut, OutputFile& crOut,
                                         const std::string& sample) const {
    const PosteriorSummary biasVariance = getPosteriorSummary(alleleFraction.biasVarianceSamples, kAlpha);
    const PosteriorSummary meanBias = getPosteriorSummary(alleleFraction.meanBiasSamples, kAlpha);
    const PosteriorSummary afOutlier = getPosteriorSummary(alleleFraction.outlierProbabilitySamples, kAlpha);
    const std::vector<PosteriorSummary> fractions = alleleFraction.getMinorFractionSummaries(kAlpha);
    const PosteriorSummary crOutlier = getPosteriorSummary(copyRatio.outlierProbabilitySamples, kAlpha);
    const std::vector<PosteriorSummary> means = copyRatio.getSegmentMeanSummaries(kAlpha);
    const PosteriorSummary variance = getPosteriorSummary(copyRatio.varianceSamples, kAlpha);
    writeTable(segOut, [&](FILE* f) {
        fputs("Sample\tChromosome\tStart\tEnd\tNum_Targets\tNum_SNPs\tSegment_Mean_Post_Mode\tSegment_Mean_"
              "Post_"
              "Lo\tSegment_Mean_Post_Hi\t",
              f);
        for (int p = 10; p <= 90; p += 10) fprintf(f, "Segment_Mean_Post_%d\t", p);
        fputs("MAF_Post_Mode\tMAF_Post_Lo\tMAF_Post_Hi", f);
        for (int p = 10; p <= 90; p += 10) fprintf(f, "\tMAF_Post_%d", p);
        fputc('\n', f);
        for (size_t s = 0; s < segments.size(); ++s) {
            const JointSegment& g = segments[s];
            fprintf(f, "%s\t%s\t%u\t%u\t%d\t%d\t", sample.c_str(), g.contig.c_str(),
                    static_cast<uint32_t>(g.start), static_cast<uint32_t>(g.end), g.targetCount, g.siteCount);
            fprintf(f, "%.8f\t%.8f\t%.8f\t", means[s].centre, means[s].lower, means[s].upper);
            writeDeciles(f, means[s], false);
            fprintf(f, "%.8f\t%.8f\t%.8f\t", fractions[s].centre, fractions[s].lower, fractions[s].upper);
            writeDeciles(f, fractions[s], true);
            fputc('\n', f);
        }
    });
    writeTable(afOut, [&](FILE* f) {
        writeParamHeader(f);
        writeParam(f, "MEAN_BIAS", meanBias);
        writeParam(f, "BIAS_VARIANCE", biasVariance);
        writeParam(f, "OUTLIER_PROBABILITY", afOutlier);
    });
    writeTable(crOut, [&](FILE* f) {
        writeParamHeader(f);
        writeParam(f, "VARIANCE", variance);
        writeParam(f, "OUTLIER_PROBABILITY", crOutlier);
    });
}

} // namespace quiravel
