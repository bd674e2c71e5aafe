// Fuzz target of the feature expressions of the somatic forest models
// ("TLOD", "AD<0>[1]/DP", ...): the first line is the feature list, the rest
// a VCF text whose header the features are compiled against; every data
// line is then evaluated from its text and, parsed, as a record. A list that
// does not compile must end in RuntimeError.
#include "FuzzTarget.h"
#include "algo/VariantGetter.h"
#include "algo/tnmodel/TNModel.h"
#include "algo/tnmodel/VariantExpression.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

#include <memory>
#include <string>
#include <vector>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(variant_expression) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t nl = text.find('\n');
    if (nl == std::string::npos) return;
    const std::vector<std::string> features = TNModel::splitFeatures(text.substr(0, nl));
    const std::string vcf = text.substr(nl + 1);
    MemoryIOHandle in(vcf.data(), static_cast<int64_t>(vcf.size()), 0);
    VCFHeader header;
    header.read(&in);
    std::unique_ptr<VariantExpression> expr;
    try {
        expr = std::make_unique<VariantExpression>(header, features);
    } catch (const RuntimeError&) {
        return;
    }
    std::vector<double> out;
    for (size_t at = 0; at < vcf.size();) {
        size_t end = vcf.find('\n', at);
        if (end == std::string::npos) end = vcf.size();
        std::string line = vcf.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        VCFCache::Event e;
        if (e.parse(&line[0]) != 0) continue;
        expr->evaluator->evaluate(e, out);
        VariantContext vc;
        try {
            parseVariantContext(e, header, vc);
        } catch (const Exception&) {
            continue;
        }
        expr->evaluator->evaluateRecord(vc, out);
    }
}
