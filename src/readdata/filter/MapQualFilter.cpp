#include "readdata/filter/MapQualFilter.h"

#include <cstdio>

#include "readdata/filter/FilterParamTable.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {
TemplateReadFilterBuilder<MapQualFilter> builder("MapQualFilter", kInternalReadFilterLabel);
} // namespace

bool parseUIntRangeParams(const std::string& filterName, const char* params, const char* minKey,
                          const char* maxKey, uint32_t lo, uint32_t hi, uint32_t& minValue,
                          uint32_t& maxValue) {
    if (!params) return true;
    bool ok = FilterParams(filterName, params)
                  .read({uintParamRow(minKey, lo, hi, minValue), uintParamRow(maxKey, lo, hi, maxValue)});
    if (ok && minValue > maxValue) {
        fprintf(stderr, "%s: %s %u is larger than %s %u\n", filterName.c_str(), minKey, minValue, maxKey,
                maxValue);
        ok = false;
    }
    return ok;
}

Read* MapQualFilter::filter(Read* read) {
    return read->mapq >= minMapQual && read->mapq <= maxMapQual ? read : nullptr;
}

bool MapQualFilter::setParams(const char* params) {
    return parseUIntRangeParams(name, params, "min_map_qual", "max_map_qual", 0, 255, minMapQual, maxMapQual);
}

ReadFilter* MapQualFilter::clone(FAHandle*) const {
    return new MapQualFilter(*this);
}

void MapQualFilter::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,min_map_qual=INT,max_map_qual=INT\n", name);
    fprintf(stderr, "\n");
}

} // namespace quiravel
