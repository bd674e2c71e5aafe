// Per-base log10 likelihoods for a ploidy, by base quality: row q (q =
// 0..255) gives, for j = 0..P non-reference chromosome copies, the log10
// likelihood of seeing a base that agrees with the reference at quality q;
// row 256 the same for a fixed error rate of 10^-4.5 (reference-confidence
// caps); rows 257 + q the rows of at least two copies, for the activity
// scan, which always works with at least diploid genotypes. Reading a row
// backwards (entry P - j for j) gives the likelihood of a disagreeing base.
//
// Built once per run and read by every engine without locks.
#pragma once

#include <cstddef>
#include <vector>

namespace quiravel {

class BaseLikelihoodTable {
public:
    static constexpr int kFixedRow = 256;
    static constexpr int kActivityRow = 257;

    explicit BaseLikelihoodTable(int ploidy);

    int ploidy() const { return ploidy_; }
    // Entries per row: ploidy + 1 for rows 0..256; max(ploidy, 2) + 1 above.
    int width(int row) const { return row >= kActivityRow ? activityWidth_ : ploidy_ + 1; }
    const double* row(int r) const {
        if (r >= kActivityRow && ploidy_ < 2)
            return &diploid_[static_cast<std::size_t>(r - kActivityRow) * 3];
        if (r >= kActivityRow) r -= kActivityRow;
        return &rows_[static_cast<std::size_t>(r) * static_cast<std::size_t>(ploidy_ + 1)];
    }

private:
    static void fillQualityRow(int ploidy, int q, double* out);

    int ploidy_;
    int activityWidth_;
    std::vector<double> rows_;    // rows 0..256
    std::vector<double> diploid_; // rows 257 + q for ploidy 1
};

} // namespace quiravel
