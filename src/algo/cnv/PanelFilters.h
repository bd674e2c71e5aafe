// The filters that turn normal samples' coverage into the cleaned, log2,
// median-centred matrix a panel is decomposed from; tangent normalisation,
// which removes from sample coverage the noise a panel captures; and the
// check that names normals drifting along a contig. All run on the thread
// that finishes the CNV algorithm. Progress lines go to standard error.
#pragma once

#include "algo/cnv/Matrix.h"
#include "algo/cnv/TargetWeightMatrix.h"

#include <memory>
#include <string>
#include <vector>

namespace quiravel {

class PanelOfNormals;

// Rounds every value (three decimals, four significant digits below 1),
// removes the targets whose median lies below the p-th percentile of the
// target medians, divides each row by its median and returns the medians of
// the kept rows (the target factors). Throws RuntimeError when no target is left.
std::vector<double> removeLowMedianTargets(TargetWeightMatrix& m, double p);

// Removes samples and then targets with too many zeros, samples with extreme
// medians; imputes zeros with the row's non-zero median, truncates the
// extreme values, takes log2 of each value over its column median and
// centres on the median of the column medians. A target of zeros only is
// always removed (it has no value to impute). Throws RuntimeError when no
// sample or no target is left.
void filterAndLogNormalize(TargetWeightMatrix& m, double sampleZeros, double targetZeros,
                           double extremeMedians, double truncate);

struct TangentNormalResult {
    std::unique_ptr<RowMajorMatrix> tangentNormals; // targets x samples
    std::unique_ptr<RowMajorMatrix> betaHats;       // eigen-samples x samples
    std::unique_ptr<TargetWeightMatrix> input;      // a copy of the matrix passed in
    std::unique_ptr<TargetWeightMatrix> preTangent; // log2, column-median-centred
};

// The targets whose log2 ratios a sample's median is taken over.
enum class CentreOn {
    kAllTargets,
    // Those with reads in that sample (a value above 0): a sample with many
    // targets without reads is otherwise centred on the floor value those
    // targets take, and its targets with reads sit far above 0. Targets
    // without reads count as 0 in the projection, as floor values do.
    kTargetsWithReads,
};

// Log2 ratios of each sample over its mean, centred on the column median,
// with the panel's projection removed. The matrix must have the panel's
// target count of rows (InvalidArgument otherwise).
std::unique_ptr<TangentNormalResult> tangentNormalize(const TargetWeightMatrix& samples,
                                                      const PanelOfNormals& pon,
                                                      CentreOn centre = CentreOn::kAllTargets);

// The samples whose tangent-normalised coverage over a quarter of a contig's
// run of targets (runs of 4 or more) departs from the run's median by 0.12
// or more, each named once, in the order found.
std::vector<std::string> findSuspiciousSamples(const TangentNormalResult& r);

} // namespace quiravel
