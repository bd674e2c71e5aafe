// JointSegment: one stretch of a contig of the joint segmentation of a
// tumor, tied to the capture targets of its copy-number segmentation and to
// the heterozygous sites of its allelic segmentation that fall inside it.
//
// A segment borrows both lists (each is the position list of a Segments:
// targets, or one probe per site); they must outlive it. Index ranges are
// half-open; -1 marks a list the segment has no entries of.
#pragma once

#include "algo/cnv/Segments.h"

#include <cstdint>
#include <string>

namespace quiravel {

struct JointSegment {
    std::string contig;
    int32_t start = 0; // 0-based
    int32_t end = 0;   // exclusive
    int32_t length = 0;
    const Segments* targetSource = nullptr;
    const Segments* siteSource = nullptr;
    int32_t targetCount = 0;
    int32_t siteCount = 0;
    int32_t firstTarget = -1;
    int32_t endTarget = -1;
    int32_t firstSite = -1;
    int32_t endSite = -1;

    JointSegment() = default;
    // The targets of cn's range that overlap [start, end) and the sites of
    // snp's range at positions in [start, end); either segment may be null.
    JointSegment(const std::string& contig, int32_t start, int32_t end, const Segment* cn,
                 const Segment* snp);

    // Recount over a segment's range for this record's own interval.
    void countTargets(const Segment* cn);
    void countSites(const Segment* snp);

    // a followed by b: a's start, b's end, the targets and sites of both.
    // Throws RuntimeError for segments of two contigs.
    static JointSegment merge(const JointSegment& a, const JointSegment& b);

    // Pulls the bounds onto the targets, then widens them to the sites.
    void updateBounds();
};

} // namespace quiravel
