// The one input of an assembly: the reference haplotype of the region, its
// active alleles and the usable runs of its reads, each pointing into bases
// the caller owns. The caller keeps those reads, haplotypes and sample names
// alive for as long as the list and anything built from it (k-mer graphs)
// are used.
#pragma once

#include <cstdint>
#include <vector>

namespace quiravel {
namespace GRAPH {

struct ReadSequence {
    const char* sampleName = nullptr; // groups are told apart by this pointer
    const char* name = nullptr;
    const char* bases = nullptr;
    int32_t start = 0; // the sequence is bases[start, stop)
    int32_t stop = 0;
    int32_t count = 1; // weight: 1 for the reference and reads, 1000 for an active allele
    bool isRef = false;
};

// Sample name of the reference and the active alleles.
extern const char* const kUnnamedSample; // "XXX_UNNAMED_XXX"

struct ReadSequenceList {
    ReadSequenceList(int32_t minLength, int8_t minBaseQuality)
        : minLength(minLength), minBaseQuality(minBaseQuality) {}

    void addReference(const char* bases, int32_t length);
    void addActiveAllele(const char* bases, int32_t length);
    // Splits bases[queryStart, queryEnd) into runs of usable bases (not 'N',
    // quality read as a signed byte at least minBaseQuality) and adds each
    // run of at least minLength bases. `quals` is addressed by query offset.
    void addRead(const char* sample, const char* readName, const char* bases, const uint8_t* quals,
                 int32_t queryStart, int32_t queryEnd);

    int32_t minLength;
    int8_t minBaseQuality;
    int32_t maxLength = 0;   // read sequences only
    int64_t totalLength = 0; // read sequences only
    int32_t count = 0;       // read sequences only
    std::vector<ReadSequence> sequences;
};

} // namespace GRAPH
} // namespace quiravel
