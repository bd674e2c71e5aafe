// Tumor detection power at one fixed allele fraction, tabled by depth. Equal
// to PowerCalculator::calcPower of that fraction with the error share given
// by the flag. Filled once, then read by every engine without locks.
#pragma once

#include <cstdint>
#include <vector>

namespace quiravel {

class TumorPowerTable {
public:
    // Fills depths 0..n-1. flag counts as set for any value that does not
    // compare equal to 0 (NaN included).
    void init(int32_t n, double e, double c, double T, double f, double flag);
    // The tabled value below the table size, else the same computation.
    double getPower(int32_t n) const;

private:
    double compute(uint64_t n) const;

    double e_ = 0;
    double c_ = 0;
    double T_ = 0;
    double f_ = 0;
    bool flag_ = false;
    std::vector<double> power_;
};

} // namespace quiravel
