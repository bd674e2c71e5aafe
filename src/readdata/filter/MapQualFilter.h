// MapQualFilter: keeps reads whose mapping quality lies in
// [min_map_qual, max_map_qual] (defaults 0 and 255).
#pragma once

#include <cstdint>
#include <string>

#include "readdata/reads/ReadFilter.h"

namespace quiravel {

class MapQualFilter : public ReadFilter {
public:
    explicit MapQualFilter(const std::string& name) : ReadFilter(name) {}

    Read* filter(Read* read) override;
    bool setParams(const char* params) override;
    ReadFilter* clone(FAHandle* ref) const override;

    static void printHelp(const char* name);

    uint32_t minMapQual = 0;
    uint32_t maxMapQual = 255;

private:
    MapQualFilter(const MapQualFilter&) = default;
};

// Reads the keyed range parameters shared by the mapping-quality and length
// filters: `minKey` and `maxKey` within [lo, hi], then the order of the two.
// Prints every problem under the filter's name; false when there was one.
bool parseUIntRangeParams(const std::string& filterName, const char* params, const char* minKey,
                          const char* maxKey, uint32_t lo, uint32_t hi, uint32_t& minValue,
                          uint32_t& maxValue);

} // namespace quiravel
