#include "readdata/filter/OverclippingFilter.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/ParseUtils.h"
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
    const FilterParamRow minAlignLenRow = {
        "min_align_len", [this](const std::string& n, const std::string& k, const std::string& text) {
            char* endp = nullptr;
            errno = 0;
            const long v = strtol(text.c_str(), &endp, 10);
            // A value without digits is refused rather than read as 0, which
            // would silently keep every read; so is text after the digits,
            // and a length past what an int holds (it would wrap).
            if (endp == text.c_str() || *endp != '\0' || (v > 0 && (errno == ERANGE || v > INT_MAX))) {
                fprintf(stderr, kFilterInvalidValue, n.c_str(), k.c_str(), text.c_str());
                return ParamResult::Bad;
            }
            minAlignLen = static_cast<int>(v);
            if (minAlignLen >= 0) return ParamResult::Ok;
            fprintf(stderr, "%s: min_align_len need be non-negative\n", n.c_str());
            return ParamResult::Bad;
        }};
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
