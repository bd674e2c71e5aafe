// UMIConsensusCaller: turns one UMI family (the reads of one molecule, one
// strand and one read end) into one consensus record whose base qualities,
// and BI and BD insertion and deletion qualities, reflect the whole family.
// One caller serves every worker thread: it, its parameter block, its models
// and its quality tables are read-only after construction, and every mutable
// buffer lives in the calling thread's ConsensusScratch.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/umi/FamilyAlignment.h"
#include "algo/umi/UMIErrorModel.h"
#include "algo/umi/UMIParam.h"
#include "readdata/bam/BamRecord.h"

namespace quiravel {

class Read;
using ReadArray = std::vector<const Read*>;
using BamQueue = std::deque<bam1_t*>;

struct ConsensusStats {
    int64_t weighted_observations = 0;
    int64_t mismatches = 0;
    int64_t deletion_observations = 0;
    int64_t insertion_observations = 0;
};

// The family's likelihoods of one consensus record: 4 per position (true
// base ACGT) and one per indel state per position; a duplex consensus reads
// them back.
struct ConsensusProbs {
    std::vector<double> base_probs;
    std::vector<double> indel_probs;
};

// Per-thread buffers reused across families.
struct ConsensusScratch {
    std::vector<double> rows;
    std::vector<uint32_t> counts;
    std::vector<char> bases;
    std::vector<uint8_t> quals;
    std::string bi, bd;
    std::vector<std::pair<int, int>> clips;
    FamilyColumns columns;
    std::vector<uint32_t> cigar;
    std::vector<unsigned char> mask;

    // The calling thread's scratch, created on first use.
    static ConsensusScratch& get();
};

class UMIConsensusCaller {
public:
    static constexpr int64_t kNoLow = INT64_MIN, kNoHigh = INT64_MAX;

    struct BQLookupMap {
        // out[i] = table(model)[in[i]]; a model without a table is a
        // programming error.
        void lookup(const UMI_MODEL::ErrorModel* model, const uint8_t* in, uint8_t* out, int len) const;
        std::map<const UMI_MODEL::ErrorModel*, std::vector<uint8_t>> data;
    };

    // The models may be null; neither they nor the block are owned and all
    // must outlive the caller.
    UMIConsensusCaller(const UMIParam* param, const UMI_MODEL::UMIErrorModel* base_model,
                       const UMI_MODEL::UMIErrorModel* indel_model);
    virtual ~UMIConsensusCaller();
    UMIConsensusCaller(const UMIConsensusCaller&) = delete;
    UMIConsensusCaller& operator=(const UMIConsensusCaller&) = delete;

    // 0 for an empty family, else 1 after one record was appended to `out`.
    // Bounds (lo, hi) limit the reference span of the consensus; strand
    // probabilities (duplex consensus only) hold one record per read.
    virtual int callConsensus(const std::string& name, int64_t lo, int64_t hi, const ReadArray& reads,
                              const std::vector<const ConsensusProbs*>* strandProbs, BamQueue& out,
                              ConsensusStats& stats, ConsensusProbs* probs) const;
    // The first mates and the second mates of the pairs called apart; the
    // number of records appended.
    virtual int consensusOverlap(const std::string& name, int64_t lo, int64_t hi,
                                 const std::vector<std::pair<const Read*, const Read*>>& pairs, int mateMode,
                                 BamQueue& out, ConsensusStats& stats,
                                 std::vector<ConsensusProbs>* probs) const;

    const UMI_MODEL::BaseErrorModel* getBaseErrorModel(const ReadArray& reads) const;
    const UMI_MODEL::IndelErrorModel* getIndelErrorModel(const ReadArray& reads) const;

    // The per-position calls of the consensus algorithms, public for tests.
    void callBasesFromProbs(const double* rows, const uint32_t* counts, int len, std::vector<char>& bases,
                            std::vector<uint8_t>& quals, double x, ConsensusStats& stats) const;
    void indelStateProbs(const UMI_MODEL::IndelErrorModel* model, const double* rows, const uint32_t* counts,
                         int len, std::string& bi, std::string& bd, ConsensusStats& stats) const;

    int consensusSameCigar(const std::string& name, int64_t lo, int64_t hi, const ReadArray& reads,
                           BamQueue& out, ConsensusStats& stats, ConsensusProbs* probs,
                           ConsensusScratch& s) const;
    int consensusMultiCigar(const std::string& name, int64_t lo, int64_t hi, const ReadArray& reads,
                            const std::vector<const ConsensusProbs*>* strandProbs, BamQueue& out,
                            ConsensusStats& stats, ConsensusProbs* probs, ConsensusScratch& s) const;
    int consensusSoftClips(const std::string& name, int64_t lo, int64_t hi, const ReadArray& reads,
                           BamQueue& out, ConsensusScratch& s, ConsensusStats& stats) const;

    int32_t max_base_qual = 93;
    int32_t max_insertion_qual = 93;
    int32_t max_deletion_qual = 93;
    const UMIParam* param = nullptr;
    const UMI_MODEL::UMIErrorModel* base_model = nullptr;
    const UMI_MODEL::UMIErrorModel* indel_model = nullptr;
    BQLookupMap bq_lookup;
    std::unique_ptr<UMI_MODEL::SimpleBaseErrorModelWithLookupTable> own_model;

private:
    void addTable(const UMI_MODEL::ErrorModel* m);
    void singleRead(const std::string& name, const Read& r, BamQueue& out, ConsensusProbs* probs,
                    ConsensusScratch& s) const;
    // Builds the record from the representative's core fields and aux block
    // with the consensus alignment, bases and qualities, and BI and BD when
    // the scratch holds them.
    void outputRecord(const std::string& name, const Read& rep, int32_t pos, int32_t end, uint8_t mapq,
                      const uint32_t* cigar, int cigarOps, const char* bases, const uint8_t* quals, int len,
                      const std::string& bi, const std::string& bd, BamQueue& out) const;
};

// The first read flagged first-of-pair, else the first read.
const Read* representativeRead(const ReadArray& reads);
// 1 for first-of-pair, 2 for second-of-pair, else 0.
int readFlagRow(const Read& r);

} // namespace quiravel
