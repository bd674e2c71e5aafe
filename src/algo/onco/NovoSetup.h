// NovoSetup: the construction steps and header lines that the two callers
// on the novo engine, Palvorn and VOradudivera, share on the somatic frame:
// inputs and resources checked, outputs checked, samples found, the power
// table, the pair-HMM and its settings, the output mode, and the VCF
// header's common FILTER, INFO and FORMAT lines, annotation keys and sample
// columns. Each caller keeps its own options and members and hands them in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/onco/NovoParam.h"

namespace quiravel {

class PowerCalculator;
class VCFCache;
class VCFHeader;
class VOradudivera2;

class NovoSetup {
public:
    // What a caller's construction hands to the shared steps.
    struct Inputs {
        const NovoParam* novo = nullptr;
        PowerCalculator* power = nullptr;
        std::string dbsnp, given, areaInfo;
        const std::vector<std::string>* cosmic = nullptr;
        // The pair-HMM leaves poorly modelled reads in (the second-generation
        // detector); the first-generation caller keeps its default.
        bool keepPoorlyModeledReads = true;
    };
    // Read-flag mask, inputs, resource files, outputs, debug locations,
    // samples, power table, priors, pair-HMM, output mode, the INFO keys
    // left out and the haplotype BAM writer, in this order.
    static void initCommon(VOradudivera2& algo, const Inputs& in);

    // Which optional lines the header has.
    struct Header {
        bool rankSums = false, entropy = false, depthFormat = false;
        bool clusteredReadPosition = false, strandBias = false;
    };
    // The FILTER lines, AF (and DP), GQ/GT/PL, the common INFO lines, the
    // record annotations, PID/PGT after `phasing`, the optional lines and
    // the sample columns (tumor, then the normal when there is one).
    static void addHeader(VOradudivera2& algo, const Header& h);

    // The first-generation caller's DP line; the variant-calling base adds
    // its standard one after the caller's header, so the caller adds this
    // again from an annotator that edits the header last.
    static void addDepthFormat(VCFHeader& header);

    // --pcr_indel_model: a model name in any case, or an existing file.
    static void setPcrIndelModel(VOradudivera2& algo, const char* text);

private:
    static void checkOutputs(VOradudivera2& algo, const std::string& areaInfo);
};

} // namespace quiravel
