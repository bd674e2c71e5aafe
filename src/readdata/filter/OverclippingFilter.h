// OverclippingFilter: drops reads whose aligned part (length less the soft
// clips at both ends) is shorter than min_align_len (30) and that are clipped
// at both ends (count_both_ends=true, the default) or at either end
// (count_both_ends=false). Reads without soft clips are always kept.
#pragma once

#include <string>

#include "readdata/reads/ReadFilter.h"

namespace quiravel {

class OverclippingFilter : public ReadFilter {
public:
    explicit OverclippingFilter(const std::string& name) : ReadFilter(name) {}

    Read* filter(Read* read) override;
    bool setParams(const char* params) override;
    ReadFilter* clone(FAHandle* ref) const override;

    static void printHelp(const char* name);

    int minAlignLen = 30;
    bool countBothEnds = true;

private:
    OverclippingFilter(const OverclippingFilter&) = default;
};

} // namespace quiravel
