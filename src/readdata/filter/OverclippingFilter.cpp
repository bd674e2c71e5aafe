#include "readdata/filter/OverclippingFilter.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/ParseUtils.h"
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
    std::map<std::string, std::string> kv;
    parseKeyValueMap(params, ",", "=", kv);
    bool ok = true;
    for (const auto& p : kv) {
        if (p.first == "min_align_len") {
            const char* text = p.second.c_str();
            char* endp = nullptr;
            const long v = strtol(text, &endp, 10);
            // A value without digits is refused rather than read as 0, which
            // would silently keep every read; so is text after the digits.
            if (endp == text || *endp != '\0') {
                fprintf(stderr, kFilterInvalidValue, name.c_str(), p.first.c_str(), text);
                ok = false;
                continue;
            }
            minAlignLen = static_cast<int>(v);
            if (minAlignLen < 0) {
                fprintf(stderr, "%s: min_align_len need be non-negative\n", name.c_str());
                ok = false;
            }
        } else if (p.first == "count_both_ends") {
            if (parseBool(p.second, countBothEnds) != 0) {
                fprintf(stderr, kFilterUnknownKeywordValue, name.c_str(), p.first.c_str(), p.second.c_str());
                ok = false;
            }
        } else {
            printUnknownFilterOption(name, p.first);
            ok = false;
        }
    }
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
