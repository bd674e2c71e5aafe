// Power to call a truly homozygous-reference normal sample reference: the
// LOD of homozygous reference against heterozygous must reach T.
#pragma once

#include <cstdint>
#include <vector>

namespace quiravel {

// The power at depth n with error rate e and threshold T. A depth of 0 gives
// 1 when T <= 0 and 0 otherwise.
double calcNormalPower(uint64_t n, double e, double T);

class NormalPowerTable {
public:
    // Fills depths 0..n-1.
    void init(int32_t n, double e, double T);
    // The tabled value below the table size, else calcNormalPower.
    double getPower(int32_t n) const;

private:
    std::vector<double> power_;
    double e_ = 0;
    double T_ = 0;
};

} // namespace quiravel
