// The records that stand for one UMI family, in the three modes: plain (no
// consensus caller: copies of the family's first pair or read), consensus
// (one record per mate, or one for mates that overlap, from the simplex
// caller) and duplex (a duplex caller: one consensus per strand, the duplex
// models applied to their likelihoods, then the duplex record or records).
// Each record is tagged with the family size in the group-size tag.
//
// Only reads what it borrows, all fixed after the context's init(): tasks
// on several threads use one at once.
#pragma once

#include <string>
#include <vector>

#include "algo/dedup/UmiConsensusStats.h"
#include "algo/dedup/UmiModels.h"
#include "algo/dedup/detail/FamilyRecords.h"
#include "algo/umi/ReadCluster.h"
#include "algo/umi/UMIParam.h"

namespace quiravel {

class Read;
class UMIConsensusCaller;
struct ConsensusProbs;

class UmiFamilyConsensus {
public:
    // caller null: plain mode; duplexCaller set: duplex mode, with the
    // duplex models of `models`. `algoName` starts the messages.
    UmiFamilyConsensus(const UMIParam& params, const UMIConsensusCaller* caller,
                       const UMIConsensusCaller* duplexCaller, const UmiModels& models,
                       const std::string& algoName)
        : params_(params), caller_(caller), duplexCaller_(duplexCaller), models_(models),
          algoName_(algoName) {}

    // The family's consensus records, or copies of its first pair (or read),
    // whose reads are then appended to `copied` (may be null) in record
    // order. skipOverlap keeps overlapping mates apart.
    void pairFamily(const PairedReadCluster& family, const std::string& name, BamQueue& out,
                    std::vector<const Read*>* copied, UmiConsensusStats& stats, bool skipOverlap) const;
    void singleFamily(const SingleReadCluster& family, const std::string& name, BamQueue& out,
                      std::vector<const Read*>* copied, UmiConsensusStats& stats) const;
    // Duplex families: a family with one strand gets that strand's records.
    // The group-size tag holds the strand sizes ("3,2"). Returns the duplex
    // category counted (1 one strand, 2 both; 31/32 with reads whose strand
    // was decided from their flags, digit 2). A UMI ending in another digit
    // ends the run naming the read.
    int duplexPair(const PairedReadCluster& family, const std::string& name, BamQueue& out,
                   UmiConsensusStats& stats, bool skipOverlap) const;
    int duplexSingle(const SingleReadCluster& family, const std::string& name, BamQueue& out,
                     UmiConsensusStats& stats) const;

private:
    // The strand of a read in a duplex family: 0, 1 or 2.
    int strandOf(const Read* r) const;
    // Applies the duplex models to one strand consensus' likelihoods.
    void applyDuplexModels(ConsensusProbs& p) const;

    const UMIParam& params_;
    const UMIConsensusCaller* caller_;
    const UMIConsensusCaller* duplexCaller_;
    const UmiModels& models_;
    const std::string& algoName_;
};

} // namespace quiravel
