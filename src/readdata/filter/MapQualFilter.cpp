#include "readdata/filter/MapQualFilter.h"

#include <cstdio>
#include <map>

#include "base/ParseUtils.h"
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
    std::map<std::string, std::string> kv;
    parseKeyValueMap(params, ",", "=", kv);
    bool ok = true;
    for (const auto& p : kv) {
        uint32_t* target = p.first == minKey ? &minValue : p.first == maxKey ? &maxValue : nullptr;
        if (!target) {
            printUnknownFilterOption(filterName, p.first);
            ok = false;
        } else if (!readUIntParam(filterName, p.first, p.second, lo, hi, *target)) {
            ok = false;
        }
    }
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
