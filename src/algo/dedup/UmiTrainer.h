// Training of the UMI error models (LocusCollector --consensus): the
// observations of the UMI families at the deep stretches (UmiTrainingLoci),
// added into the context's allele counts step by step, and at the end the
// models fitted on them and written into the score file's header.
//
// Each pair (or unpaired read) of UMI families is trained on by the one
// step whose collecting range [start, end) holds its key (its unclipped 5'
// position; for a pair the first end's), and only when its reads lie within
// kTrainingReach bases of that key; the step counts the observations of its
// families whose reads reach a deep position at every deep position they
// cover, inside the range or past it, so that every read at the deep
// stretches is counted once however the work is cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/dedup/UmiTrainingLoci.h"
#include "algo/umi/ReadCluster.h"

namespace quiravel {

class Read;
class UmiContext;
class VCFHeader;
class thread_coop;
struct LibraryTable;
namespace UMI_MODEL {
class LocusAlleleCount;
class UMIErrorModel;
} // namespace UMI_MODEL

class UmiTrainer {
public:
    // Trains for `umi`, whose settings, barcode model and allele counts it
    // uses; the context outlives it.
    explicit UmiTrainer(UmiContext& umi) : umi_(umi) {}

    // How far a trained pair's reads may lie from its key; and the blocks,
    // counted from each contig's start, whose reads set the quality
    // threshold of the families keyed in them. Both are fixed, so that
    // neither depends on how the work is cut.
    static constexpr int64_t kTrainingReach = 600;
    static constexpr int64_t kTrainingBlock = 600;
    // How far past its collecting range a training step needs reads.
    static constexpr int64_t kTrainingSpan =
        (kTrainingReach > kTrainingBlock ? kTrainingReach : kTrainingBlock) + kUmiRunMargin;

    // One step: `reads` are those the read-flag mask kept, all that overlap
    // [start - kTrainingSpan, end + kTrainingSpan). The observations are
    // added into the context's allele counts position by position. `coop`
    // (may be null) runs the step's larger parts as tasks; the result is the
    // same.
    void collectWindow(int64_t start, int64_t end, const std::vector<const Read*>& reads,
                       const LibraryTable& libraries, thread_coop* coop);
    // Adds the observations of the clusters' UMI families into `into`; more
    // than 2,000 reads of families are collected in tasks of about 2,000,
    // each into a private copy added into `into` at its end.
    void collectTrainingData(const std::vector<PairedReadCluster>& pcs,
                             const std::vector<SingleReadCluster>& scs, UMI_MODEL::LocusAlleleCount& into,
                             thread_coop* coop);
    // Fits the models on the allele counts and adds their entries to the
    // score file's header; false (with its message) when no model could be
    // fitted.
    bool trainModels(VCFHeader& header);
    // What training found and what the models need, when they could not be
    // trained: one line, for the report that consensus mode is off.
    std::string trainingShortfall() const;
    // Debugging: the allele counts on standard error (debug above 1), then
    // the fitted models saved to prefix + ".base", ".indel", ".duplex.base"
    // and ".duplex.indel", each named on standard error.
    void dumpModels(const std::string& prefix);

private:
    // The observations of the families datums[begin, end) (their reads)
    // into `into`, through the two collection models.
    void accumulateTrainingData(const std::vector<std::vector<const Read*>>& datums, size_t begin, size_t end,
                                const UMI_MODEL::UMIErrorModel& baseCollect,
                                const UMI_MODEL::UMIErrorModel& indelCollect,
                                UMI_MODEL::LocusAlleleCount& into) const;
    bool tagged() const;

    UmiContext& umi_;
    // The quality threshold of the last training block, which the next
    // step usually shares: contig index, block number, threshold.
    struct {
        int32_t tid = -1;
        int64_t block = -1;
        int32_t threshold = 25;
    } lastQualityBlock_;
};

} // namespace quiravel
