// Hand-made somatic call records for the TNfilter unit tests: a
// VariantContext whose alleles point into strings the record keeps.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "algo/VariantGetter.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {
namespace tnfiltertest {

struct Record {
    std::deque<std::string> texts; // allele bytes; a deque keeps them in place
    VariantContext vc;
    VariantGetter getter{&vc};

    // REF and ALT texts; "<NON_REF>" becomes its one-byte code.
    Record(const std::string& ref, const std::vector<std::string>& alts, const std::string& contig = "chr1",
           int32_t pos = 99) {
        vc.chrom = contig;
        vc.pos = pos;
        texts.push_back(ref);
        vc.ref = Allele{texts.back().c_str(), (int32_t)ref.size()};
        for (const std::string& a : alts) {
            const char* code = symbolicAlleleCode(a.c_str(), (int)a.size());
            texts.push_back(code && *code ? std::string(code) : a);
            vc.alts.push_back(Allele{texts.back().c_str(), (int32_t)texts.back().size()});
        }
        vc.end = (uint32_t)(pos + ref.size());
    }
    // "KEY=v1,v2" or "KEY" (a flag).
    Record& info(const std::string& key, const std::vector<std::string>& values = {}) {
        vc.info[key] = values;
        return *this;
    }
    Record& format(const std::string& sample, const std::string& key,
                   const std::vector<std::string>& values) {
        vc.format[sample][key] = values;
        return *this;
    }
};

} // namespace tnfiltertest
} // namespace quiravel
