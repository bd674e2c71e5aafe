// Fits of the branch-tree rates: mu_n, the rate of an error shared by n
// units of a family, measured at deep training loci and smoothed by an
// exponential decay that also extends the list past what was measured.
#pragma once

#include <cstdint>
#include <vector>

namespace quiravel {
namespace UMI_MODEL {

class LocusAlleleCount;
class UMIBaseErrorModelByBigData;
class UMIIndelErrorModelByBigData;

// Tuning read once per process from the environment.
struct MutationRateFitConfig {
    int pcr_cycle_lb = 5;          // lower bound of the u_1 / u_2 adjustment
    int pcr_cycle_ub = 50;         // upper bound of that adjustment
    double mu_model_cutoff = 1e-5; // measured rates below it are not trusted
    double mu_cutoff = 1e-20;      // the extended list stops below it
    static const MutationRateFitConfig& get();
};

// u[1..7] are the measured rates u_1..u_7 (u[0] unused). Replaces mu with
// the smoothed and extended list (at most 63 entries) and returns true; on
// too little data, or a u_1 that is not finite and positive, returns false
// and leaves mu untouched. A non-zero debug writes the steps to stderr.
bool create_mu_model(const double u[8], std::vector<double>& mu, int debug);

// Fits the base-substitution rates from the families at the clean selected
// sites, trying threshold pairs from the strictest, and builds the
// branch-tree base model into the container. False, with no new model, when
// even the per-read rate cannot be measured.
bool calc_mu_base(UMIBaseErrorModelByBigData& model, const LocusAlleleCount& lac);
// The same for the indel rates (sites whose major indel class is "no
// indel"); writes the indel totals line to stderr. No model is built when
// no indel was seen.
bool calc_mu_indel(UMIIndelErrorModelByBigData& model, const LocusAlleleCount& lac);

// One threshold pair of either fit: u[1..7] measured from the sites with
// more than Nx families of two units of which a fraction of at least px
// agree, before the u_1 / u_2 adjustment. True when every j was fitted
// (the adjustment then applies). Exposed for the checks of the fits.
bool measureRates(const LocusAlleleCount& lac, bool isBase, int64_t Nx, double px, bool bypassCheck,
                  double u[8], int debug);
// The adjustment of u_1 by the ratio u_1 / u_2 within the configured bounds.
void adjustRateRatio(double u[8]);

} // namespace UMI_MODEL
} // namespace quiravel
