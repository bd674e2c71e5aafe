// The contamination estimate from homozygous-variant sites: a grid of
// contamination fractions, per-site log-likelihoods over it, the trimming of
// sites that look heterozygous, the posterior and its 95% interval.
//
// Model: the person is homozygous for the population's minor allele. A read
// of the person shows it with probability 1 - e and the major allele with
// e/3; a contaminating read comes from a random member of the population. A
// fraction f of contamination mixes the two. Likelihoods are natural
// logarithms.
//
// A site keeps its bases as counts per (quality, allele), so its terms over
// the grid are computed once per distinct pair; the grid terms of every
// pair are the same whatever the site, so categories may be summed on the
// engines and only the few trimmed sites subtracted at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quiravel {

// Grid points: N = ceil(100 / precision) + 1; point k stands for the
// fraction 1 - k/N (100% at k = 0 down to 100/N percent; 0% is not on it).
class ContaminationGrid {
public:
    // precision in (0, 100]; the caller checks it.
    explicit ContaminationGrid(double precision);
    int32_t size() const { return n_; }
    double fraction(int32_t k) const { return 1.0 - static_cast<double>(k) / n_; }

    // Adds count times the log-likelihood of one base (error probability e,
    // showing the minor allele or the major one, minor allele frequency maf)
    // at every grid point.
    void addBase(std::vector<double>& loglik, double e, bool minor, double maf, double count) const;

private:
    int32_t n_;
};

// One site of one category.
struct ContaminationSite {
    std::string contig;
    uint32_t pos = 0;             // 0-based
    double maf = 0;               // minor allele frequency
    int64_t basesMatching = 0;    // bases showing the minor allele
    int64_t basesMismatching = 0; // bases showing the major allele
    int64_t otherBases = 0;
    double p = 0; // p(f >= 0.5): probability that at least half are major
    // Counted bases: (quality << 1 | 1 for the major allele, count).
    std::vector<std::pair<uint32_t, uint32_t>> counts;

    // Adds one counted base of quality q.
    void addBase(uint8_t q, bool major);
    // Sets p from the two counts.
    void finishCounts();
    // The site's log-likelihoods over the grid, from its counts.
    void logLik(const ContaminationGrid& grid, const double* qualErrorProb, std::vector<double>& out) const;
};

// 1 - I_0.5(mismatching + 1, matching + 1), I the regularised incomplete
// beta function.
double probMajorAtLeastHalf(int64_t matching, int64_t mismatching);

struct ContaminationEstimate {
    double contamination = 0; // percent
    double low = 0, high = 0, width = 0;
    int32_t sites = 0;
    size_t maxIndex = 0;
    std::vector<double> posterior;
    std::vector<size_t> trimmed; // indexes into the sites, in trimming order
};

// The 95% interval around the maximum m of the posterior w: [lo, hi] bins.
// Throws RuntimeError when no bin is left before the mass is reached.
void contaminationInterval(const std::vector<double>& w, size_t m, size_t& lo, size_t& hi);

// Trims the sites (sorted by p, highest first, stably) while p >= trimThresh,
// at most floor(count * trimFrac) of them; sums the rest from `total` (the
// sum of every site's log-likelihoods) less the trimmed ones; takes the
// posterior w_k = exp(S_k - S_m) normalised and its interval. With bit 1
// of `debugLevel` the sites, the trimmed and summed ones and the posterior
// go to standard error.
ContaminationEstimate estimateContamination(const std::vector<ContaminationSite>& sites,
                                            const std::vector<double>& total, const ContaminationGrid& grid,
                                            const double* qualErrorProb, double trimFrac, double trimThresh,
                                            int debugLevel = 0);

// One row of the result table.
std::string contaminationRow(const std::string& label, const std::string& population,
                             const ContaminationEstimate& e);

} // namespace quiravel
