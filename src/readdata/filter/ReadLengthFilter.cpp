#include "readdata/filter/ReadLengthFilter.h"

#include <cstdio>

#include "readdata/filter/MapQualFilter.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {
TemplateReadFilterBuilder<ReadLengthFilter> builder("ReadLengthFilter", kInternalReadFilterLabel);
} // namespace

Read* ReadLengthFilter::filter(Read* read) {
    const uint32_t len = static_cast<uint32_t>(read->len);
    return len >= minReadLen && len <= maxReadLen ? read : nullptr;
}

bool ReadLengthFilter::setParams(const char* params) {
    return parseUIntRangeParams(name, params, "min_read_len", "max_read_len", 0, 0xFFFFFFFFu, minReadLen,
                                maxReadLen);
}

ReadFilter* ReadLengthFilter::clone(FAHandle*) const {
    return new ReadLengthFilter(*this);
}

void ReadLengthFilter::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,min_read_len=INT,max_read_len=INT\n", name);
    fprintf(stderr, "\n");
}

} // namespace quiravel
