// RegionScores: what the haplotype caller knows of one assembled region
// before it genotypes the region's sites: the haplotypes' alleles, the
// region's read clips, every clip's likelihood against every haplotype and
// the clips realigned to their best haplotypes.
//
// Scoring depends only on the region's own reads, reference bases and
// haplotypes, so while threads wait for work it runs right after the
// assembly on the thread that assembled (AssemblyTask::afterAssembly), and
// the engine only genotypes and writes, in region order.
//
// Ownership: the clips do not own their reads; a realigned clip whose read
// differs from its original clip's owns that new read, which goes with the
// scores. Realigned clips may point at `clips` (mates), so the scores are
// not copied or moved once filled; they live behind a pointer.
#pragma once

#include <cstddef>
#include <vector>

#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

struct RegionScores {
    RegionScores() = default;
    ~RegionScores();
    RegionScores(const RegionScores&) = delete;
    RegionScores& operator=(const RegionScores&) = delete;

    bool scored = false;             // filled by the scoring step
    int refIndex = -1;               // the reference haplotype's column
    std::vector<Allele> hapAlleles;  // one per haplotype, for the pair-HMM
    std::vector<ReadClip> clips;     // the likelihood clips, mates linked
    std::vector<double> likelihoods; // clips x haplotypes, row-major
    size_t usable = 0;               // rows not left out
    std::vector<ReadClip> realigned; // one per clip (only when usable)
};

} // namespace quiravel
