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

struct UmiConsensusStats {
    int64_t nobs = 0, nsub = 0, nins = 0, ndel = 0;
    int64_t duplexNobs = 0, duplexNsub = 0, duplexNins = 0, duplexNdel = 0;
    std::map<int32_t, int64_t> groupSizeHistogram; // families per family size
    std::map<int32_t, int64_t> duplexHistogram;    // duplex families per category
    int64_t necc[4] = {0, 0, 0, 0};                // barcode corrections at distance 1 to 4

    UmiConsensusStats& operator+=(const UmiConsensusStats& o);
    // The histograms to `out`, the rates and corrections to standard error;
    // a block that counted nothing prints nothing.
    void print(FILE* out) const;
};

// A family's new records, owned by whoever holds the list.
using BamQueue = std::deque<bam1_t*>;

// A record to be written for a window, owned by the queue, with the input
// read it copies (null for a record a family made), so that mate fixing can
// reach it.
struct UmiRecord {
    BamRecordPtr record;
    const Read* read = nullptr;
};
using UmiOutputQueue = std::deque<UmiRecord>;

// The UMI settings of a score file's "umi_options" line, checked: a value
// out of its range ends the run naming `where` (the score file or the
// algorithm) and the key.
// A number left at -1 and an empty group-size tag were not given.
struct UmiOptions {
    std::string umiTag;
    std::string groupSizeTag;
    int32_t eccDistance = -1;
    int32_t minReads = -1;
    int32_t minBaseQual = -1;
    int32_t polishSoftClips = -1;
    int32_t errModelMode = -1;

    // Reads the keys it knows from `items` (key -> value); others are passed
    // over. `owner` starts every message.
    static UmiOptions parse(const std::string& owner, const std::string& where,
                            const std::map<std::string, std::string>& items);
};

class UmiContext {
public:
    explicit UmiContext(const ReadFileHeader* header);
    ~UmiContext();
    UmiContext(const UmiContext&) = delete;
    UmiContext& operator=(const UmiContext&) = delete;

    // Takes the checked settings into the parameter blocks.
    void configure(const UmiOptions& o);
    // Reads the error models a score file's header carries
    // ("consensus_mod_1" to "consensus_mod_4": base, indel, duplex base,
    // duplex indel, each a model file in base64). A value that is not
    // base64, does not decode to exactly one model file, does not load, or
    // holds the other kind of model ends the run naming the score file and
    // the key. Then init().
    void loadModels(const VCFHeader& h, const std::string& scoreFile);
    // Training (LocusCollector). The observations of one window step: the
    // UMI families of the reads (those the read-flag mask kept) at the
    // step's deep stretches inside [start, end), added into alleleCounts.
    // Also raises the training base-quality threshold. `coop` (may be null)
    // runs the step's larger parts as tasks; the result is the same.
    void collectWindow(int64_t start, int64_t end, const std::vector<const Read*>& reads,
                       const LibraryTable& libraries, thread_coop* coop = nullptr);
    // The deep stretches of [start, end): allele-count records at runs of
    // positions with enough depth, or null when the step has none. The
    // depths of more than 2,000 reads are counted in tasks of 2,000.
    std::unique_ptr<UMI_MODEL::LocusAlleleCount> selectTrainingLoci(int64_t start, int64_t end,
                                                                    const std::vector<const Read*>& reads,
                                                                    thread_coop* coop = nullptr);
    // Adds the observations of the clusters' UMI families into `into`; more
    // than 2,000 reads of families are collected in tasks of about 2,000,
    // each into a private copy added into `into` at its end.
    void collectTrainingData(const std::vector<PairedReadCluster>& pcs,
                             const std::vector<SingleReadCluster>& scs, UMI_MODEL::LocusAlleleCount& into,
                             thread_coop* coop = nullptr);
    // Fits the models on alleleCounts and adds their entries to the score
    // file's header; false (with its message) when no model could be fitted.
    bool trainModels(VCFHeader& header);
    // What training found and what the models need, when they could not be
    // trained: one line, for the report that consensus mode is off.
    std::string trainingShortfall() const;
    // Debugging: the allele counts on standard error (debug above 1), then
    // the fitted models saved to prefix + ".base", ".indel", ".duplex.base"
    // and ".duplex.indel", each named on standard error.
    void dumpModels(const std::string& prefix);
    // The duplex models from the strands' disagreement in the training
    // counts, less what the simplex rates explain.
    void buildDuplexModels(const std::vector<double>* baseRates, const std::vector<double>* indelRates,
                           std::unique_ptr<UMI_MODEL::UMIErrorModel>& db,
                           std::unique_ptr<UMI_MODEL::UMIErrorModel>& di) const;

    // True when the header carries a base model: consensus mode.
    static bool hasConsensusModels(const VCFHeader& h);
    // The model lines of a score file's header: keys "consensus_mod_1" to
    // "consensus_mod_4", each at most once, the indel and duplex models
    // only beside the models training writes them with. Anything else ends
    // the run naming the score file and the key.
    static void checkModelLines(const VCFHeader& h, const std::string& scoreFile,
                                const std::string& algoName);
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

    // The records that stand for one family, tagged with the family size:
    // consensus records, or copies of its first pair (or read), whose reads
    // are then appended to `copied` (may be null) in record order.
    void consensusPairFamily(const PairedReadCluster& family, const std::string& name, BamQueue& out,
                             std::vector<const Read*>* copied, UmiConsensusStats& stats,
                             bool skipOverlap) const;
    void consensusSingleFamily(const SingleReadCluster& family, const std::string& name, BamQueue& out,
                               std::vector<const Read*>* copied, UmiConsensusStats& stats) const;
    // Duplex families (a duplex caller exists): one consensus per strand,
    // the duplex models applied to their likelihoods, then the duplex
    // record(s); a family with one strand gets that strand's records. The
    // group-size tag holds the strand sizes ("3,2"). Returns the duplex
    // category counted (1 one strand, 2 both; 31/32 with reads whose strand
    // was decided from their flags, digit 2). A UMI ending in another digit
    // ends the run naming the read.
    int consensusDuplexPair(const PairedReadCluster& family, const std::string& name, BamQueue& out,
                            UmiConsensusStats& stats, bool skipOverlap) const;
    int consensusDuplexSingle(const SingleReadCluster& family, const std::string& name, BamQueue& out,
                              UmiConsensusStats& stats) const;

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
    std::shared_ptr<UMI_MODEL::UMIErrorModel> baseModel, indelModel;
    std::shared_ptr<UMI_MODEL::UMIErrorModel> duplexBaseModel, duplexIndelModel;
    std::shared_ptr<UMIConsensusCaller> caller, duplexCaller;
    std::unique_ptr<UMI_MODEL::LocusAlleleCount> alleleCounts; // training observations
    UmiConsensusStats stats;
    int64_t refStart = 0, refEnd = 0;
    std::vector<char> refBases;

private:
    // The observations of the families datums[begin, end) (their reads)
    // into `into`, through the two collection models.
    void accumulateTrainingData(const std::vector<std::vector<const Read*>>& datums, size_t begin, size_t end,
                                const UMI_MODEL::UMIErrorModel& baseCollect,
                                const UMI_MODEL::UMIErrorModel& indelCollect,
                                UMI_MODEL::LocusAlleleCount& into) const;
    // The strand of a read in a duplex family: 0, 1 or 2.
    int strandOf(const Read* r) const;
    // Applies the duplex models to one strand consensus' likelihoods.
    void applyDuplexModels(ConsensusProbs& p) const;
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
    // The base and indel fits on alleleCounts (as err_model_mode selects)
    // and, with duplex UMIs, the duplex models.
    void fitModels(std::unique_ptr<UMI_MODEL::UMIErrorModel>& base,
                   std::unique_ptr<UMI_MODEL::UMIErrorModel>& indel,
                   std::unique_ptr<UMI_MODEL::UMIErrorModel>& duplexBase,
                   std::unique_ptr<UMI_MODEL::UMIErrorModel>& duplexIndel) const;
};

} // namespace quiravel
