// Consensus sequences of a calling window: the clips grouped greedily by
// alignment or by the size of the event they carry, each group's consensus
// polished by votes of its clips, the two best-supported groups kept; and
// where around a window the reads are disturbed (large indels, long clips).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/sv/SvReadClips.h"

namespace quiravel {

class thread_coop;

class Read;

struct SvConsensusSettings {
    int32_t max_align_gap = 10;
    double min_match_frac = 0.95;
    int32_t min_sv_size = 40;
    int32_t debug = 0;
    thread_coop* coop = nullptr; // runs the alignments of many clips side by side
};

class SvConsensus {
public:
    // Rebuilds the consensus from the clips' alignments to it, position by
    // position by majority (the first text in text order among equals; an
    // empty winner deletes the base, a longer one inserts). True when it
    // changed.
    static bool updateConsensus(std::string& consensus, std::vector<AlignedClip>& clips, bool verbose);
    // Every clip aligned with gapped overhangs, then one update.
    static void alignAndUpdateConsensus(ConsensusCluster& cluster, bool verbose, thread_coop* coop = nullptr);
    // Whether an aligned clip supports the consensus it was aligned to.
    static bool supports(const AlignedClip& c, int consensusLength, const SvConsensusSettings& s);
    // False when the lengths alone rule out support: nMatch can be at most
    // the shorter of the clip and the consensus.
    static bool mayJoin(AlignedClip& c, int consensusLength, const SvConsensusSettings& s);

    // Greedy clusters: the first remaining clip seeds a consensus, every
    // remaining clip that supports it joins.
    static std::vector<ConsensusCluster> clusterConsensus(std::vector<AlignedClip> clips,
                                                          const SvConsensusSettings& s);
    // Clusters by event size (clip length minus the window's reference
    // length): sorted sizes cut where neighbours differ by more than the
    // match tolerance and more than 5; each group's consensus is its
    // median-sized clip.
    static std::vector<ConsensusCluster> clusterConsensusByDist(std::vector<AlignedClip>& clips,
                                                                uint32_t sExt, uint32_t eExt,
                                                                const SvConsensusSettings& s);
    // With two clusters or more: the two with most clips first (lowest index
    // among equals); the clips of the others go to `unsupported`.
    static void selectTwo(std::vector<ConsensusCluster>& clusters, std::vector<AlignedClip>& unsupported);
    // Group mode 0: up to five align/update rounds per cluster, ending after
    // a round that changes nothing.
    static void polish(std::vector<ConsensusCluster>& clusters, bool verbose, thread_coop* coop = nullptr);

    // Disturbance marks over [sPad, ePad) around the region [start, end): 1
    // per indel (reference or query span above 4) widened by 100; 10 per
    // long clip of a read ending inside the padded window, from 100 bases
    // before the read up to the region start (from the region end up to 100
    // bases after the read).
    static std::vector<int> locusStatus(const std::vector<Read*>& reads, uint32_t sPad, uint32_t ePad,
                                        uint32_t start, uint32_t end, int32_t minSvSize);
    // The stretch [sExt, eExt) around [start, end) whose marks exceed the
    // least marks of its flanks.
    static void extent(const std::vector<int>& status, uint32_t sPad, uint32_t ePad, uint32_t start,
                       uint32_t end, uint32_t& sExt, uint32_t& eExt);
};

} // namespace quiravel
