// Base and indel depth of every position of the training intervals, filled
// read by read; the deep, clean positions become the training sites of the
// branch-tree fits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/umi/DepthCount.h"
#include "algo/umi/LocusStatWithIterval.h"

namespace quiravel {

class Read;
struct bam1_t;

namespace UMI_MODEL {

class LocusAlleleCount;

class LocusDepthCountVisitor {
public:
    virtual ~LocusDepthCountVisitor() = default;
    virtual void visit(const bam1_t* b) = 0;
    virtual void visit(const Read* r) = 0;
};

class LocusDepthCount : public LocusStatWithIterval<DepthCount>, public LocusDepthCountVisitor {
public:
    // modelFlags: bit value 1 base model trained, 2 indel model trained.
    LocusDepthCount(const std::vector<TidInterval>& intervals, int32_t modelFlags)
        : LocusStatWithIterval<DepthCount>(intervals), modelFlags(modelFlags & 3) {}

    // A record's contig index must be the one the intervals use.
    void visit(const bam1_t* b) override;
    // The read's merged contig index, alignment and decoded bases.
    void visit(const Read* r) override;

    // Flags the training sites, one per position of all intervals in map
    // order: at least minDepth bases, a minor fraction of at most
    // maxMinorFraction, and when more than maxSites qualify a reproducible
    // draw of about maxSites of them. The summary lines go to log when given.
    void downsampleSites(std::vector<bool>& sites, int32_t maxSites, int32_t minDepth,
                         double maxMinorFraction, FILE* log = stderr) const;
    // Marks the flagged sites in lac: the major base and indel class from
    // the depths, and empty histograms ready for the families. Each of
    // lac's intervals takes the depths of the interval that holds it.
    void selectSites(const std::vector<bool>& sites, LocusAlleleCount& lac) const;

    std::vector<char> seqBuf;
    int32_t modelFlags = 3;

private:
    void depthStep(int32_t tid, int64_t pos, const uint32_t* cigar, int nops, const char* bases, int len);
};

} // namespace UMI_MODEL
} // namespace quiravel
