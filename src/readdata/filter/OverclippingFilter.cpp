#include "readdata/filter/OverclippingFilter.h"

#include <climits>
#include <cstdio>

#include "readdata/filter/FilterParamTable.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {
// The one filter listed to users by the read_filter help topic.
TemplateReadFilterBuilder<OverclippingFilter> builder("OverclippingFilter", "OverclippingFilter");
} // namespace

Read* OverclippingFilter::filter(Read* read) {
    int lead = 0, trail = 0;
    read->getSoftClips(lead, trail);
    const int aligned = read->len - lead - trail;
    if (aligned >= minAlignLen) return read;
    const bool drop = countBothEnds ? (lead != 0 && trail != 0) : (lead != 0 || trail != 0);
    return drop ? nullptr : read;
}

bool OverclippingFilter::setParams(const char* params) {
    if (!params) return true;
    // A length past what an int holds is no length; a negative one, however
    // large, is named as negative.
    FilterNumberRule lengthRule;
    lengthRule.below = "%s: min_align_len need be non-negative\n";
    const FilterParamRow minAlignLenRow = intParamRow("min_align_len", 0, INT_MAX, lengthRule, minAlignLen);
    const bool ok =
        FilterParams(name, params).read({minAlignLenRow, boolParamRow("count_both_ends", countBothEnds)});
    return ok;
}

ReadFilter* OverclippingFilter::clone(FAHandle*) const {
    return new OverclippingFilter(*this);
}

void OverclippingFilter::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,min_align_len=INT,count_both_ends=true/false\n", name);
    fprintf(stderr, "\n");
}

} // namespace quiravel
