// Per-position activity probabilities of one contig turned into active
// regions.
//
// The haplotype callers add, range after range, the probability that each
// position carries a variant. The profile spreads each addition with a
// symmetric Gaussian kernel and cuts finished stretches of active positions
// into regions of bounded size, preferring cuts just after a local minimum of
// the smoothed activity. Only the unfinished, unconsumed part of a shard is
// held: entries are erased from the front by nextRegion and from the back by
// closeAt. One profile belongs to one engine; it is not shared between
// threads.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace quiravel {

class ActivityProfile {
public:
    // A kernel of `filterSize` (none when 0), shortened to the largest size
    // whose last entry is still at least `minKernelValue` and renormalised.
    ActivityProfile(int filterSize, double sigma, double minKernelValue);

    // Builds the right half (entries 0..size) of a Gaussian kernel whose
    // full, two-sided span sums to 1.
    void setKernel(int size, double sigma);
    // How far an addition at one position can still change other positions.
    int getExtent() const;
    // Opens the profile at `pos`: nothing is spread before it.
    void reset(uint32_t pos);
    void addProb(uint32_t pos, double prob);
    // Adds the probabilities of [start, end); `ext` (may be null) holds an
    // extension count per position.
    void addRange(uint32_t start, uint32_t end, const double* probs, const int* ext);
    void addRangePlain(uint32_t start, uint32_t end, const double* probs);
    // The next finished active region [start, end), or false.
    bool nextRegion(uint32_t& start, uint32_t& end, uint32_t minSize, uint32_t maxSize);
    // Ends the profile at `pos`, so that everything left may be cut.
    void closeAt(uint32_t pos);

    std::map<uint32_t, double> probs;
    std::vector<double> kernel;
    uint32_t startPos = 0;
    uint32_t addedEnd = 0;
    uint32_t finishedEnd = 0;
    int propagationLimit = 50;
    double activeThreshold = 0.002;
    bool concentrateExtensions = true;
};

} // namespace quiravel
