// ClipPalindromeReadTransform: hard-clips the palindromic end of a read of a
// properly paired fragment.
//
// When a read's clipped end (a soft clip or insertion at the fragment's far
// side) together with the bases next to it reads as the reverse complement of
// the reference at the other end of the fragment, those end bases are
// adaptor or fold-back artefacts, not variation. The transform compares them
// with the reference and, when at least min_match_fraction of them agree,
// returns a new read with the clipped end turned into a hard clip (bases,
// qualities and the BI, BD and OQ strings shortened alike). Every other read
// comes back unchanged.
//
// Each engine works on its own clone, bound to its own reference copy, with a
// one-window reference cache of its own.
#pragma once

#include <string>
#include <vector>

#include "readdata/io/Locus.h"
#include "readdata/reads/ReadFilter.h"

namespace quiravel {

class ClipPalindromeReadTransform : public ReadFilter {
public:
    explicit ClipPalindromeReadTransform(const std::string& name) : ReadFilter(name) {}

    Read* filter(Read* read) override;
    bool setParams(const char* params) override;
    // Needs the reference: "%s: requires reference\n" without one.
    bool prepare(const ReadFileHeader& header, FAHandle* ref, thread_coop* coop) override;
    ReadFilter* clone(FAHandle* ref) const override;

    static void printHelp(const char* name);

    int minPalindromeSize = 5;
    double minMatchFraction = 0.9;

private:
    ClipPalindromeReadTransform(const ClipPalindromeReadTransform& other, FAHandle* ref);

    // The reference bases of [start, start + n) on `contig`, or null.
    const char* referenceWindow(const char* contig, int start, int n);

    FAHandle* reference_ = nullptr;
    const char* cacheContig_ = nullptr;
    int cacheContigLength_ = 0;
    int cacheStart_ = 0;
    int cacheEnd_ = 0;
    std::vector<char> cacheBases_;
};

} // namespace quiravel
