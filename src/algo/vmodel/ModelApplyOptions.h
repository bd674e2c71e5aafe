// The inputs of the algorithms that rescore a VCF with a model file, and
// their two options: --model/-m, a file that must exist, and --vcf/-v, a VCF
// whose contigs agree with the reference's. Each value passes its check
// before the algorithm keeps it; unknown options and numbers are reported
// alike by all of them.
#pragma once

#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"

namespace quiravel {

struct ModelApplyPaths {
    std::string vcf_path;
    std::string output_path;
    std::string model_path;
};

// Throws the algorithm's InvalidArgument when the model file is not there.
void checkModelFileOption(const Algo& a, const char* path);
// Throws the algorithm's InvalidArgument when the VCF's contigs do not agree
// with the run's reference (checkVcfContigs' reportMissing).
void checkVcfInputOption(const Algo& a, const char* path, bool reportMissing);

extern const NumberRule kModelApplyNumbers;

// The two option rows of algorithm A, which keeps them in its member
// `ModelApplyPaths paths`.
template <class A, bool ReportMissingContigs>
std::vector<AlgoOptionRow> modelApplyOptionRows() {
    return {
        {{"model", 1, 'm', "Model File"},
         ValueKind::ReadPath,
         0,
         0,
         [](Algo& a, const OptionValue& v) {
             checkModelFileOption(a, v.text);
             static_cast<A&>(a).paths.model_path = v.text;
         }},
        {{"vcf", 1, 'v', "Input VCF file for model prediction"},
         ValueKind::ReadPath,
         0,
         0,
         [](Algo& a, const OptionValue& v) {
             checkVcfInputOption(a, v.text, ReportMissingContigs);
             static_cast<A&>(a).paths.vcf_path = v.text;
         },
         kVcfIndexSuffixes},
    };
}

} // namespace quiravel
