/*
 * Collects the sequences an assembly threads. The reference and active alleles enter whole, while
 * a read is scanned once and cut at unusable bases. Records only point at the caller's bases, and
 * just the read runs feed the totals.
 */
#include "algo/assembler/ReadSequenceList.h"

#include <algorithm>

namespace quiravel {
namespace GRAPH {

const char* const kUnnamedSample = "XXX_UNNAMED_XXX";

void ReadSequenceList::addReference(const char* bases, int32_t length) {
    sequences.push_back({kUnnamedSample, "ref", bases, 0, length, 1, true});
}

void ReadSequenceList::addActiveAllele(const char* bases, int32_t length) {
    sequences.push_back({kUnnamedSample, "activeAllele", bases, 0, length, 1000, false});
}

void ReadSequenceList::addRead(const char* sample, const char* readName, const char* bases,
                               const uint8_t* quals, int32_t queryStart, int32_t queryEnd) {
    auto usable = [&](int32_t q) {
        // A quality byte of 255 reads as -1, so it fails any threshold of 0 or more.
        return bases[q] != 'N' && static_cast<int8_t>(quals[q]) >= minBaseQuality;
    };
    int32_t q = queryStart;
    while (q < queryEnd) {
        while (q < queryEnd && !usable(q)) ++q;
        const int32_t runStart = q;
        while (q < queryEnd && usable(q)) ++q;
        const int32_t len = q - runStart;
        // When trailing bases are unusable the run is empty; len > 0 drops it even if minLength is
        // 0.
        if (len > 0 && len >= minLength) {
            // Offsets are relative to queryStart: with queryStart 5, run [8, 20) is stored as [3,
            // 15).
            sequences.push_back(
                {sample, readName, bases + queryStart, runStart - queryStart, q - queryStart, 1, false});
            ++count;
            totalLength += len;
            maxLength = std::max(maxLength, len);
        }
        ++q; // past the base that ended the run
    }
}

} // namespace GRAPH
} // namespace quiravel
