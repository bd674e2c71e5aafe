// Reference confidence of a gVCF-writing haplotype caller: for a stretch of
// positions, the read depth and, per position, the log10 likelihood of
// 0..ploidy non-reference copies, from the read clips that cover it. The
// engine turns them into reference blocks cut by GQ band.
//
// A position counts as informative for a read only when the read's
// alignment from there to the end of its overlap with the reference has
// strictly fewer quality-weighted mismatches than under every shift of 1 to
// `maxShift` bases in either direction: a read that fits a shifted copy of
// the reference as well (a repeat) cannot vouch for the reference there.
// No position is given more confidence than its informative reads at an
// error rate of 10^-4.5 would give, and at most 40 of them count.
//
// One object per engine; it keeps its scratch buffers from call to call so
// that the per-read work allocates nothing. Not shared between threads.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/vcall/BaseLikelihoodTable.h"
#include "readdata/io/Locus.h"
#include "readdata/reads/ReadClip.h"

namespace quiravel {

class ReferenceConfidence {
public:
    // Where the results go: rows of ploidy + 1 likelihoods, a depth and an
    // informative-read count per position, the first row at `origin`. The
    // caller zeroes them for the stretch first.
    struct Buffers {
        double* likelihoods = nullptr;
        int* depth = nullptr;
        int* clipCount = nullptr;
    };
    // Which clips take part.
    struct Filter {
        int minMapQual = 20;
        uint32_t flagMask = 0;
        const std::vector<int>* sampleToOutput = nullptr; // read-group sample -> output column or -1
    };

    explicit ReferenceConfidence(const BaseLikelihoodTable& table) : table_(table) {}

    // Fills the buffers for [start, end) from the clips; `ref` holds the
    // reference from `origin` up to `refEnd`, which bounds what the
    // informative test reads.
    void compute(Locus start, Locus end, Locus origin, const char* ref, Locus refEnd,
                 const std::vector<ReadClip>& clips, const Filter& filter, int minQual, int maxShift,
                 const Buffers& out);

    // out[k], k < n: the quality sum of the read bases at q + k .. q + a - 1
    // that differ from the reference at r + k .. r + a - 1, with
    // a = min(qEnd - q, refLen - r); 0 for k >= a.
    static void mismatchSuffixSums(const char* bases, const uint8_t* quals, int q, int qEnd, const char* ref,
                                   int r, int refLen, int n, int* out);
    // out (resized to 2n; the second half is kept free for callers that
    // want the shifted sums): out[k] >= 0 when the aligned position k is
    // informative (its unshifted suffix sum), -1 when not.
    static void informativeOffsets(const char* bases, const uint8_t* quals, int q, int qEnd, const char* ref,
                                   int r, int refLen, int maxShift, int n, std::vector<int>& out);

private:
    // Compares n positions from `first` (read offset q, relative to the
    // clip's start) against the reference and adds them to the buffers.
    void compareStretch(Locus first, int n, int q, bool firstAdjacent, bool lastAdjacent);

    const BaseLikelihoodTable& table_;
    std::vector<int> informative_;
    std::vector<uint8_t> qualBuf_;
    // State of the current call and clip.
    const char* ref_ = nullptr;
    Locus origin_ = 0;
    int refLen_ = 0;
    int minQual_ = 6;
    int maxShift_ = 10;
    int rowWidth_ = 3;
    Buffers out_;
    const char* bases_ = nullptr;    // the clip's bases, from its query start
    const uint8_t* quals_ = nullptr; // the clip's qualities, alike
    int clipLen_ = 0;
};

} // namespace quiravel
