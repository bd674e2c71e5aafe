// The statistics of UMI families and their consensus: the family sizes, the
// duplex categories, the observations and errors the consensus calls saw
// and the barcode corrections. Each engine keeps its own; the algorithm adds
// them up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>

namespace quiravel {

struct UmiConsensusStats {
    int64_t nobs = 0, nsub = 0, nins = 0, ndel = 0;
    int64_t duplexNobs = 0, duplexNsub = 0, duplexNins = 0, duplexNdel = 0;
    std::map<int32_t, int64_t> groupSizeHistogram; // families per family size
    std::map<int32_t, int64_t> duplexHistogram;    // duplex families per category
    int64_t necc[4] = {0, 0, 0, 0};                // barcode corrections at distance 1 to 4

    UmiConsensusStats& operator+=(const UmiConsensusStats& o);
    // The histograms to `out`, the rates and corrections to standard error;
    // a block that counted nothing prints nothing.
    void print(FILE* out) const;
};

} // namespace quiravel
