// The calling routines of one calling task: the reads of a window cut into
// clips, grouped into consensus haplotypes and turned into alleles. Each task
// owns one engine, with its own reference reader and read-cache clone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/LongReadSvParam.h"
#include "algo/sv/SvCaller.h"
#include "algo/sv/SvHapBam.h"

namespace quiravel {

class FAHandle;
class Read;
class ReadCache;
class thread_coop;

class SvConsensusEngine : public SvCallEngine {
public:
    // Copies the reference reader and clones the read cache (either may be
    // null: nothing can then be called). With `coop`, the alignments of a
    // window's many clips run side by side on its threads.
    SvConsensusEngine(const LongReadSvParam& param, const std::vector<Contig>& contigs, FAHandle* reference,
                      ReadCache* reads, thread_coop* coop = nullptr);
    ~SvConsensusEngine() override;

    int callRegionBases(int32_t tid, uint32_t start, uint32_t end, SvCallList& out) override;
    int callLongDelByConsensus(const SVCalledCandidate& c, SvCallList& out) override;
    int callCandidateBasesByConsensus(const SVCalledCandidate& c, SvCallList& out) override;

    void endCluster() override { fetched_.clear(); }
    // The primary record of a read's molecule, found through its "SA" tag in
    // a private clone of the read cache; owned by the engine until the end of
    // the cluster. Null when none is found.
    Read* fetchMainRead(Read* read);

    uint32_t lastLoc() const { return last_loc_; }

private:
    // The window's reads passing the flag mask and mapping quality.
    std::vector<Read*> windowReads(int32_t tid, uint32_t start, uint32_t end);
    std::string fetchRef(int32_t tid, uint32_t start, uint32_t end);
    // The haplotype BAM destination of a window (no records list: none).
    SvHapBamSink hapSink(const std::vector<Read*>& reads, const std::vector<AlignedClip>* unsupported) const;
    int callByConsensus(const SVCalledCandidate& c, SvCallList& out, bool longDel);

    const LongReadSvParam& param_;
    const std::vector<Contig>& contigs_;
    std::unique_ptr<FAHandle> reference_;
    ReadCache* reads_ = nullptr; // owned clone
    thread_coop* coop_ = nullptr;
    uint32_t last_loc_ = 0;
    std::vector<std::unique_ptr<Read>> fetched_;
};

} // namespace quiravel
