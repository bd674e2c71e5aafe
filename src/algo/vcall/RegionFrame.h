// The pieces of an active-region caller that the germline and the somatic
// haplotype callers share: cutting a region to the work list, running
// per-read chunks of a region on the task queue, and writing a region's
// haplotypes and realigned reads to the haplotype BAM.
//
// All functions work on what they are given; chunk functions run on other
// workers and must only touch their own rows.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "algo/Shard.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/ReadClip.h"

namespace quiravel {

class HapBamWriter;
class Haplotype;
class thread_coop;

// The parts of `region` that lie in the work-list entries of the shard, from
// the earliest entry before the shard's own that still reaches the region up
// to the shard's own, each cut into pieces of at most `maxSize` bases, in
// order. Nothing when the shard has no work-list entry.
void splitByIntervals(const Shard& shard, const Interval& region, int maxSize, std::vector<Interval>& out);

// Runs fn(first, last) over [0, n) in chunks of `chunk` as queued tasks,
// helping while waiting; the first failure in chunk order is rethrown.
void runChunks(thread_coop* coop, size_t n, size_t chunk, const std::function<void(size_t, size_t)>& fn);

// The mark of a likelihood row left out of the scoring: a NaN with the sign
// bit set (a NaN without it marks a read the model rejected).
double leftOutMark();
bool isLeftOut(double v);

// Flushes the writer's records before `flushBefore`, then adds a record per
// haplotype (tag ZH "A<s>_<e>_H<i>", s and e the reference haplotype's span)
// and per clip (ZH and ZR "A<s>_<e>_H<h>_R<k>", h its haplotype or -1 when
// it was not realigned, written as RealignedRead(clip, trimEndInsertions))
// with mapping quality round(10 x (best - second best)) of its row, capped
// at 254, 0 for a rejected row.
void writeRegionHapBam(HapBamWriter& writer, Locus flushBefore, const std::vector<const Haplotype*>& haps,
                       int refIndex, const std::vector<ReadClip>& realigned,
                       const std::vector<double>& likelihoods, bool trimEndInsertions);

} // namespace quiravel
