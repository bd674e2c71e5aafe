// Arithmetic expressions over the numeric values of a VCF record, used as the
// features of the somatic random-forest models.
//
// A text such as "TLOD", "AD<0>[1]/DP" or "(QUAL + 1) * 2" names INFO fields
// (TLOD), one sample's FORMAT field (AD<0>: the first sample), one element
// of a field ([1]: the second value) and QUAL. A VariantExpression compiles a
// list of texts once against a VCFHeader into one instruction list; its
// evaluator then gives one double per text for each record, either from a
// parsed VariantContext or straight from a VCF text line.
//
// Values: a field the record lacks gives NaN; with an element index, the
// element when the field has that many values, else NaN; without one, the
// sum of all the values. Each value text converts as strtod does, so "."
// reads 0; an empty value text counts as no value. Division by zero gives
// 0.5 (a NaN divisor gives NaN); "%" is fmod, with 0.5 for a zero divisor.
//
// Errors come from the constructor only, as RuntimeError: a text that does
// not parse, nests deeper than kMaxNesting or would need more than
// kStackSize pending values gives "Failed to parse expression " + text; then,
// once every text parsed, the field checks against the header ("Unknown info
// field X", "Unknown genotype field X", "Invalid sample index N",
// "Non-numeric field X", "Subscript for scalar field X", "Subscript out of
// bound for array field X").
//
// Threading: the evaluator keeps no state between calls, so one object may
// be evaluated from several threads at once. The header must outlive it.
#pragma once

#include "readdata/vcf/VCFCache.h"

#include <memory>
#include <string>
#include <vector>

namespace quiravel {

class VCFHeader;
class VariantContext;

class VariantExpression {
public:
    static constexpr int kStackSize = 4096;
    static constexpr int kMaxNesting = 256;

    class Evaluator {
    public:
        virtual ~Evaluator() = default;
        // One value per text, in the order of the texts; out is replaced.
        virtual bool evaluate(const VCFCache::Event& line, std::vector<double>& out) const = 0;
        virtual bool evaluateRecord(const VariantContext& record, std::vector<double>& out) const = 0;
    };

    VariantExpression(const VCFHeader& header, const std::vector<std::string>& expressions);
    virtual ~VariantExpression();

    std::unique_ptr<Evaluator> evaluator;
};

} // namespace quiravel
