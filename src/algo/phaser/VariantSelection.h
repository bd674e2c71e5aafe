// The selection of the input variants an engine phases and the cutting of
// its queue of selected variants into regions: which VCF records are
// heterozygous SNPs, which pileup positions are sites, how many reads link a
// variant to the one queued before it, and where a region ends.
//
// Pure functions over their arguments; the engine calls them from its own
// thread.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "algo/phaser/PhaserTypes.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

// Fills `ev` from a record whose REF is one base and whose ALT is "." or
// single bases separated by ','; false for anything longer (indels, symbolic
// alleles). Flags are left 0.
bool assignFromVcf(const VCFCache::Event& record, SNPEvent& ev);

// The first sample's GT value; empty when the record has no GT or no value
// for it.
std::string getGtString(const VCFCache::Event& record);

// The allele numbers of a GT text split at '/' or '|'; a missing or
// unreadable allele is -1.
std::vector<int> gtAlleles(const std::string& gt);

// True for a record of at most two alternatives whose GT holds exactly two
// known, different alleles. Phased and unphased GTs count alike: a phase
// written by an earlier run is replaced, never trusted.
bool isHetGt(const VCFCache::Event& record, const SNPEvent& ev);

// Counts of one pileup position: bases of quality >= 10 by bucket
// (baseToIndex), how many of them differ from the reference, and the reads
// with a deletion there.
struct PileupCounts {
    int baseDepth = 0;
    int counts[5] = {0, 0, 0, 0, 0};
    int mismatches = 0;
    int deletions = 0;
};

// Whether a position is a pileup site: more than 9 usable bases, at most 15%
// deletions, at least 15% mismatches and no base at 85% or more. On true,
// `site` gets the reference letter and, in the order A, C, G, T, every other
// letter seen in at least 15% of the bases.
bool pileupSite(const PileupCounts& c, char refBase, SNPEvent& site);

// A queued locus for a selected variant: the span of the reads covering it
// (a read ending exactly at the position counts) and the number of them that
// start at or before the previous locus (`prevPos`; no link without one).
PhaseLocus makeLocus(const SNPEvent& ev, const std::vector<ReadSpan>& reads, bool hasPrev, uint32_t prevPos);

// Cuts the next region from the front of the queue: before the first locus
// whose link is below minLink, or, when the region would grow past maxSize
// bases or maxVars - 1 loci, before the weakest link looked at. A region cut
// at a link or at the queue's end is complete only when its last locus's
// reads end within the tracked window (`trackedEnd`) or `final` is set;
// otherwise the queue stays as it is and the result is false. On true the
// region's events go to `events`, its read span to [start, end), and its
// loci leave the queue. The queue must not be empty; maxSize and maxVars are
// at least 2.
bool nextRegion(std::deque<PhaseLocus>& queue, int maxSize, int maxVars, int minLink, bool final,
                uint32_t trackedEnd, std::vector<SNPEvent>& events, uint32_t& start, uint32_t& end);

} // namespace quiravel
