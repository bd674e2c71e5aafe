// Where UMI error-model training reads: the deep stretches, positions
// covered by at least a depth of reads, enough of them in a row, and the
// base-quality threshold of the families trained on there. Both are measured
// over a margin past the range asked for, so that a position's verdict does
// not depend on how the work is cut. The depth and run length depend on
// whether the reads carry a UMI tag ("tagged").
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quiravel {

class Read;
class thread_coop;
namespace UMI_MODEL {
class LocusAlleleCount;
} // namespace UMI_MODEL

// The margin past a range over which its deep runs are measured (with a UMI
// tag; without one it is 9).
constexpr int64_t kUmiRunMargin = 49;

// The stretches that training reads: positions covered by at least minDepth
// reads, minRun or more in a row, looked for within margin bases of a step.
// The environment's model_locus_min_depth, when above 0, sets the depth.
struct TrainingStretch {
    int64_t minDepth, margin, minRun;
};
TrainingStretch trainingStretch(bool tagged);

// Whether the read covers any of [start, end).
bool readOverlaps(const Read* r, int64_t start, int64_t end);

// The deep stretches of [start, end): allele-count records at the runs of
// enough deep positions, cut to [start, end), or null when there are none.
// `errModelMode` selects the base and indel counts. The depths of more than
// 2,000 reads are counted in tasks of 2,000 on `coop` (may be null).
std::unique_ptr<UMI_MODEL::LocusAlleleCount> selectTrainingLoci(int64_t start, int64_t end,
                                                                const std::vector<const Read*>& reads,
                                                                bool tagged, int32_t errModelMode,
                                                                thread_coop* coop);

// The training base-quality threshold of the families keyed in the block
// [start, end): the quality below which a tenth of the bases of the reads
// overlapping the block (and its margin) lie, at least 25.
int32_t trainingQualityThreshold(int64_t start, int64_t end, const std::vector<const Read*>& reads,
                                 bool tagged);

} // namespace quiravel
