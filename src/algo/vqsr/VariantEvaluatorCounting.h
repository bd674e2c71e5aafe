// The counting side of VariantEvaluator, private to the algorithm: the
// record routines its evaluators share, and the factories of its four
// stratifiers and eight evaluators.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/vqsr/VariantEvaluator.h"

namespace quiravel {
namespace vareval {

using Site = VariantEvaluator::Site;
using TrackRecord = VariantEvaluator::TrackRecord;

// One allele as pointer and length; a symbolic allele is its one-byte code.
struct AlleleText {
    const char* text;
    int32_t length;
    bool operator==(const AlleleText& o) const;
};

// A FILTER column other than empty, "." and "PASS".
bool isFiltered(const VCFCache::Event& record);
// One code per sample column: 0 no call ("./." or ".|."), 1 homozygous
// reference, 2 homozygous alternate, 3 heterozygous, -1 anything else (a
// haploid or partly missing call, an empty column). The genotype must be the
// column's first value. A record without sample columns gives one -1.
void genotypeCodes(const VCFCache::Event& record, std::vector<int>& codes);
// The same, remembered for the last two records of the calling thread's
// current window; the engine calls beginWindow() whenever its records move.
const std::vector<int>& cachedGenotypeCodes(const VCFCache::Event& record);
void beginWindow();
// The reference followed by every piece of the ALT column ("." pieces
// included), symbolic names replaced by their codes.
void alleleList(const TrackRecord& side, std::vector<AlleleText>& out);
// A with G or C with T, upper case only.
bool isTransition(char ref, char alt);
// Whether the evaluation alleles agree with the comparison alleles.
bool allelesConcordant(const TrackRecord& eval, const TrackRecord& comp);

// CompRod, EvalRod, JexlExpression and Novelty, in stratum-key order; the
// first two show the algorithm's track names and the last its known tracks,
// which must outlive them.
std::vector<std::unique_ptr<VariantEvaluator::Stratifier>>
makeStratifiers(const std::vector<std::string>& compNames, const std::vector<std::string>& evalNames,
                const std::set<int>& knownTracks);

// The eight evaluators in report order; three of them print the run's
// processed-loci count read through `processedLoci`.
std::vector<std::unique_ptr<VariantEvaluator::Evaluator>> makeEvaluators(const uint64_t* processedLoci);

} // namespace vareval
} // namespace quiravel
