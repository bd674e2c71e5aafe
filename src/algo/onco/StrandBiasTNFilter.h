// The strand filters of TNfilter: strand_bias, a three-state mixture
// (artifact on the forward strand, on the reverse strand, none) whose
// artifact prior and allele-fraction shape it learns in the learning
// passes, and strict_strand, a hard rule that is off by default. Both read
// INFO AS_SB_TABLE. The classes register themselves
// (addStrandBiasFilters); this header gives the table parser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quiravel {

// Splits "20,15|3,4" into groups of numbers: "[" and "]" are dropped, ","
// ends a number, "|" a number and a group; empty numbers and empty groups
// are not added, nor a group cut off by a final separator. False when a
// number is not an integer (`groups` then holds what was read before it).
bool parseAsSbTable(const std::string& text, std::vector<std::vector<int32_t>>& groups);

} // namespace quiravel
