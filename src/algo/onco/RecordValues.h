// Numbers read from one parsed somatic call by the TNfilter filters and the
// somatic clustering model: INFO and per-sample FORMAT lists converted whole.
//
// A key that is absent, or whose values are all "." (VCF's missing value),
// reads as absent and gives the caller's default list. Any other value
// must be a number from its first to its last character; otherwise
// InvalidArgument "TNfilter: invalid <key> value <text> at <contig>:<pos>"
// (1-based position, as the file shows it) ends the run, so a damaged
// record is never judged on a number prefix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quiravel {

class VariantContext;
class VariantGetter;

std::vector<double> infoDoubles(const VariantGetter& record, const std::string& key,
                                const std::vector<double>& defaultList = {});
std::vector<int32_t> infoInts(const VariantGetter& record, const std::string& key,
                              const std::vector<int32_t>& defaultList = {});
std::vector<double> formatDoubles(const VariantGetter& record, const std::string& sample,
                                  const std::string& key, const std::vector<double>& defaultList = {});
// Integers in base 10; the low 32 bits of each value are kept.
std::vector<int32_t> formatInts(const VariantGetter& record, const std::string& sample,
                                const std::string& key, const std::vector<int32_t>& defaultList = {});

// The INFO values of a key joined with ","; "" when absent.
std::string infoText(const VariantGetter& record, const std::string& key);

// Throws InvalidArgument "Invalid VCF format with inconsistent number of
// fields at <contig>:<0-based pos>" followed by " (<key>)".
[[noreturn]] void throwInconsistentFields(const VariantContext& vc, const std::string& key);

// -10 log10(p) rounded half away from zero, at least 1 and at most 93: the
// Phred scale of every quality the filters write (ROQ, GERMQ, STRQ).
int phredQuality(double p);

} // namespace quiravel
