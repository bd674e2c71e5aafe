// Moving mate pairs out of a read list, so that the two reads of a template
// can be handled together. Reads are matched as mates by name only; pairs
// move to the output list with the earlier read first. No function takes
// ownership of a read.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

namespace quiravel {

class Read;

// Pairs whose reads each have their mate starting inside their own span.
void extractOverlappingMatePairs(std::list<Read*>& reads, std::list<Read*>& out);
// Paired reads with a same-named read that starts before the earlier one ends.
void extractOverlappingPairs(std::list<Read*>& reads, std::list<Read*>& out);
// Paired reads whose 24-bit flag word has no bit of `mask`, with their
// same-named partner; reads without a partner stay.
void extractReadPairs(std::list<Read*>& reads, std::list<Read*>& out, uint32_t mask);
// The same on vectors (the reads left keep their order).
void extractReadPairs(std::vector<Read*>& reads, std::vector<Read*>& out, uint32_t mask);

} // namespace quiravel
