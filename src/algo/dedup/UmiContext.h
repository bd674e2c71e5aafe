// The UMI state of duplicate marking. Dedup owns one when its score file
// names a UMI tag or carries consensus error models: the barcode model that
// splits each duplicate cluster into UMI families (correcting barcode
// errors), the error models and the consensus caller, the family settings
// read from the score file, and the family statistics. Without models every
// family becomes its best pair (or read) as it was read; with them, one
// consensus read per mate (or one read for mates that overlap). Either is
// tagged with the family key (MI) and the family size, and the family's
// reads are written flagged 0x400 with the same MI (or left out under
// --rmdup).
//
// Ownership and threads: the algorithm owns the context and its barcode
// model; each engine works on an engine copy that shares the model and keeps
// its own statistics, which the algorithm adds into its own under its mutex
// when the engine is released. After init() nothing of the owner changes
// except the barcode model's one-time tag-form decision (taken under that
// model's lock), so the engine copies read it without locks. The families of
// one window are cut into tasks of about 2,000 reads on the task queue; each
// task collects into its own containers and merges them once, under a lock
// local to the window.
//
// Its parts, one concern a file: UmiOptions (the score file's settings),
// UmiModels (the error models: the score file's model lines, fitting,
// dumps), UmiTrainingLoci (the deep stretches training reads), UmiTrainer
// (the training observations, for LocusCollector), UmiFamilyConsensus (one
// family's records in the plain, consensus and duplex modes) and
// UmiConsensusStats. This file's class keeps the settings and splits each
// cluster into its UMI families.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/dedup/UmiConsensusStats.h"
#include "algo/dedup/UmiModels.h"
#include "algo/dedup/UmiOptions.h"
#include "algo/dedup/UmiTrainer.h"
#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/ReadCluster.h"
#include "algo/umi/UMIParam.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/io/Locus.h"

namespace quiravel {

struct AlgoContext;
class Read;
class ReadFileHeader;
class UMIConsensusCaller;
struct ConsensusProbs;
class VCFHeader;
class thread_coop;
namespace UMI_MODEL {
class LocusAlleleCount;
class UMIErrorModel;
} // namespace UMI_MODEL
struct LibraryTable;

// A record to be written for a window, owned by the queue, with the input
// read it copies (null for a record a family made), so that mate fixing can
// reach it.
struct UmiRecord {
    BamRecordPtr record;
    const Read* read = nullptr;
};
using UmiOutputQueue = std::deque<UmiRecord>;

class UmiContext {
public:
    explicit UmiContext(const ReadFileHeader* header);
    ~UmiContext();
    UmiContext(const UmiContext&) = delete;
    UmiContext& operator=(const UmiContext&) = delete;

    // Takes the checked settings into the parameter blocks.
    void configure(const UmiOptions& o);
    // Reads the error models a score file's header carries (UmiModels::read),
    // then init().
    void loadModels(const VCFHeader& h, const std::string& scoreFile);
    // Training (LocusCollector), by the context's UmiTrainer: one step over
    // the collecting range [start, end) (see UmiTrainer::collectWindow).
    void collectWindow(int64_t start, int64_t end, const std::vector<const Read*>& reads,
                       const LibraryTable& libraries, thread_coop* coop = nullptr);
    // The deep stretches and the quality threshold (UmiTrainingLoci) with
    // this context's tag and model mode.
    std::unique_ptr<UMI_MODEL::LocusAlleleCount> selectTrainingLoci(int64_t start, int64_t end,
                                                                    const std::vector<const Read*>& reads,
                                                                    thread_coop* coop = nullptr) const;
    int32_t trainingQualityThreshold(int64_t start, int64_t end, const std::vector<const Read*>& reads) const;
    static constexpr int64_t kTrainingReach = UmiTrainer::kTrainingReach;
    static constexpr int64_t kTrainingBlock = UmiTrainer::kTrainingBlock;
    static constexpr int64_t kRunMargin = kUmiRunMargin;
    static constexpr int64_t kTrainingSpan = UmiTrainer::kTrainingSpan;
    void collectTrainingData(const std::vector<PairedReadCluster>& pcs,
                             const std::vector<SingleReadCluster>& scs, UMI_MODEL::LocusAlleleCount& into,
                             thread_coop* coop = nullptr);
    // Fits the models and adds them to the score file's header; false (with
    // its message) when no model could be fitted.
    bool trainModels(VCFHeader& scoreHeader);
    std::string trainingShortfall() const;
    void dumpModels(const std::string& prefix);

    // The score file's model lines (UmiModels).
    static bool hasConsensusModels(const VCFHeader& h) { return UmiModels::present(h); }
    static void checkModelLines(const VCFHeader& h, const std::string& scoreFile,
                                const std::string& algoName) {
        UmiModels::checkLines(h, scoreFile, algoName);
    }
    // Derives the parameters' probabilities, builds the consensus caller
    // over the models (when there is a base model) and the barcode model.
    void init();
    // A copy for one engine: same settings, the same barcode model, its own
    // statistics.
    std::unique_ptr<UmiContext> makeEngineCopy() const;

    // The reference bases of [start - 10, end + 10) of the engine's current
    // contig, cut at the contig's ends; end <= start empties the window. A
    // failed fetch ends the run naming the reference and the contig.
    void fetchReference(const AlgoContext& ctx, int64_t start, int64_t end);

    // Turns the window's clusters into records: the families' chosen
    // records with MI and the group-size tag, and their other reads flagged
    // 0x400 (without --rmdup). Records starting outside [windowLow,
    // windowEnd) are left to the window that writes them. `coop` may be
    // null. Rethrows a task's failure once every task has finished.
    void consensusAll(const std::vector<PairedReadCluster>& pcs, const std::vector<SingleReadCluster>& scs,
                      Locus windowLow, Locus intervalStart, Locus windowEnd, UmiOutputQueue& out,
                      thread_coop* coop);

    // Families of the clusters [begin, end); results merged under `lock`.
    void consensusOnePair(const std::vector<PairedReadCluster>& pcs, size_t begin, size_t end,
                          Locus windowLow, Locus intervalStart, Locus windowEnd, UmiOutputQueue& out,
                          std::mutex& lock);
    void consensusOneSingle(const std::vector<SingleReadCluster>& scs, size_t begin, size_t end,
                            Locus windowLow, Locus intervalStart, Locus windowEnd, UmiOutputQueue& out,
                            std::mutex& lock);

    bool consensusMode() const { return caller != nullptr; }
    // True when the barcode model found strand suffixes on the UMIs.
    bool duplexUmis() const { return barcodeModel && barcodeModel->duplex.load() > 0; }

    // Work of the calling thread that consensusAll runs once, while its
    // tasks are on the queue (may be empty); the caller clears it.
    std::function<void()> whileTasksRun;
    bool borrowed = false;
    const ReadFileHeader* header = nullptr;
    UMIParam params;
    UMIParam duplexParams; // the duplex caller's
    int32_t eccDistance = 1;
    int32_t debug = 0;
    int32_t polishSoftClips = 1;
    bool rmdup = false;
    std::string algoName;
    // Where the debug dumps of the trained models go: beside the output,
    // since they are kept after the run.
    std::string dumpDir;
    std::shared_ptr<BarcodeECCModelBase> barcodeModel;
    UmiModels models;
    std::shared_ptr<UMIConsensusCaller> caller, duplexCaller;
    std::unique_ptr<UMI_MODEL::LocusAlleleCount> alleleCounts; // training observations
    UmiConsensusStats stats;
    int64_t refStart = 0, refEnd = 0;
    std::vector<char> refBases;

private:
    // Training's own state; it reads and writes the fields above.
    std::unique_ptr<UmiTrainer> trainer_;
    bool debugText() const { return debug >= 10 && debug % 10 == 1; }
    // consensusOnePair and consensusOneSingle: each cluster split into
    // families by the barcode model (when there is one), each family turned
    // into records by consensusFamily, in a FamilyWork of the task's own.
    struct FamilyWork;
    template <class Cluster>
    void consensusClusters(const std::vector<Cluster>& clusters, size_t begin, size_t end, Locus windowLow,
                           Locus intervalStart, Locus windowEnd, UmiOutputQueue& out, std::mutex& lock);
    // One family's records and reads; `score` holds the scores of its
    // cluster's reads (plain mode only).
    void consensusFamily(PairedReadCluster& f, const std::unordered_map<const Read*, int32_t>& score,
                         FamilyWork& w);
    void consensusFamily(SingleReadCluster& f, const std::unordered_map<const Read*, int32_t>& score,
                         FamilyWork& w);
};

} // namespace quiravel
