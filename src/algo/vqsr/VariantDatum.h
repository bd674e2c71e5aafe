// The per-site record of variant recalibration: the annotation values the
// mixture model reads (Datum) and what the call set and the resources say
// about the site (VariantDatum).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace quiravel {

class MultivariateGaussian;

struct Datum {
    // log10 prior odds that the site is true; a Phred-scaled value while an
    // engine collects.
    double prior = 2.0;
    double lod = 0;                                         // the model's score; the VQSLOD after training
    const MultivariateGaussian* assignedGaussian = nullptr; // initial clustering only
    int32_t culprit = -1;                                   // annotation that lowered the score most; -1 none
    std::vector<double> x;                                  // one value per annotation; NaN when missing
    std::vector<bool> missing;                              // empty until training builds it

    virtual ~Datum() = default;
    // n values (new ones 0.0) and n missing flags (new ones set).
    virtual void resize(int n) {
        x.resize(static_cast<size_t>(n), 0.0);
        missing.resize(static_cast<size_t>(n), true);
    }
    bool isMissing(size_t k) const { return missing.empty() ? std::isnan(x[k]) : bool(missing[k]); }
};

struct VariantDatum : Datum {
    bool known = false, truth = false, training = false, bad = false;
    bool ti = false;      // a biallelic transition
    bool snp = false;     // a biallelic SNP
    bool outlier = false; // a normalised value beyond std_thresh
    bool aggre = false;   // from --aggregate_data: trains, never scored or written
    int32_t cc = 0;       // matching consensus resources
    int16_t typeMask = 1;
    int16_t altCount = 1;
    double qual = 0;
    int32_t pos = 0;
    int32_t refLen = 0;
    int32_t contig = -1;
};

} // namespace quiravel
