// How the multi-k-mer assembler adapts its smallest k-mer size and its prune
// factor to a region's depth, and the thresholds the callers derive from the
// allele fraction they expect.
//
// A block is filled once per caller (defaults, or calcActiveRegionThresholds
// on the caller's option values), then copied into every assembler the
// caller builds; it is read-only from then on and shared by no thread.
#pragma once

namespace quiravel {

struct KmerEstimateParams {
    double af = 0.2;                    // allele fraction of a true variant
    double kmerMissingRate = 1e-9;      // tolerated chance of losing a variant k-mer
    double log10KmerMissingRate = -9.0; // log10 of kmerMissingRate
    double zScore = 3.0;                // deviations below the mean count (normal approximation)
    int minDepth = 200;                 // smallest depth at which the estimation runs
};

// Writes the defaults above.
void initKmerEstimateParams(KmerEstimateParams& params);

// Fills `params` from the caller's figures: the smallest depth (10, 15, 20,
// ...) at which a variant k-mer of size kmerSize, carried by a fraction af
// of reads of length readLength, is seen pruneFactor times or more with
// probability 1 - missingRate, and the normal quantile (3.0, 3.2, ...) of
// that rate. Throws InvalidArgument naming the value when the figures admit
// no answer: kmerSize not in [1, readLength), af not in (0, 1], missingRate
// not in (0, 1) or so small that 1 - missingRate is 1 in double precision.
void calcActiveRegionThresholds(int kmerSize, int pruneFactor, KmerEstimateParams& params, double af,
                                double missingRate, double readLength);

// The estimation step of the multi-k-mer assembler for a region of depth
// minDp and average read length avgReadLen: raises minKmerSize in steps of 5
// while fewer than pruneFactor of minDp reads would carry a variant k-mer of
// the next size with probability at most the block's missing rate, up to 0.6
// of the read length; when that limit is reached, raises pruneFactor (never
// above maxPruneFactor unless it already is) to what the expected number of
// variant-carrying reads supports. A read length of 0 changes nothing.
void estimateKmerParameters(const KmerEstimateParams& params, int minDp, int avgReadLen, int maxPruneFactor,
                            int& minKmerSize, int& pruneFactor);

} // namespace quiravel
