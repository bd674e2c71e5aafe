// Fits of the branch-tree rates: mu_n, the rate of an error shared by n
// units of a family, measured at deep training loci and smoothed by an
// exponential decay that also extends the list past what was measured.
#pragma once

#include <vector>

namespace quiravel {
namespace UMI_MODEL {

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

} // namespace UMI_MODEL
} // namespace quiravel
