// Clips against consensus sequences: the alignment of a clip to a consensus
// with its match figures, and the assignment of one-sided reads to the
// consensus they support, by alignment or by shared k-mers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "algo/sv/SvReadClips.h"

namespace quiravel {

class thread_coop;

struct SvClipMatchSettings {
    int32_t max_align_gap = 10;
    double min_match_frac = 0.95;
    int32_t kmer_size = 15;
    int32_t debug = 0;
    thread_coop* coop = nullptr; // runs the alignments of many clips side by side
};

class SvClipMatch {
public:
    struct ClipToAlign {
        const std::string* consensus;
        AlignedClip* clip;
        // Clips of one group are expected to align alike (one-sided clips
        // from the window's start, or from its end); the aligner shares its
        // fills within a group. It never changes an alignment.
        int group = 0;
    };
    // Aligns the clip's bases (overhangs clipped for strategy false, gapped
    // for true) to the consensus and fills cigar, cstart, cend and the match
    // figures. A clip without bases keeps its previous alignment.
    static void alignToConsensus(const std::string& consensus, AlignedClip& clip, bool verbose,
                                 bool strategy);
    // alignToConsensus (not verbose) for clips that share one consensus,
    // through one call of the aligner's many-alts interface.
    static void alignManyToConsensus(const std::vector<ClipToAlign>& clips, bool strategy);
    // The clip's cigar is made: its start and end on the consensus and
    // the match figures, from the alignment's offset.
    static void clipFigures(const std::string& consensus, AlignedClip& clip, const char* seq, int offset,
                            bool verbose);
    // alignToConsensus for clips [begin, end): on the pool's threads when
    // `coop` has some and the work is large (each alignment alone, so the
    // result is the same), else in order.
    static void alignAllToConsensus(const std::string& consensus, AlignedClip* begin, AlignedClip* end,
                                    bool verbose, bool strategy, thread_coop* coop);
    static void alignEach(const std::vector<ClipToAlign>& work, bool verbose, bool strategy,
                          thread_coop* coop);
    // job(0) .. job(n - 1), independent of each other: as pool tasks when
    // `coop` has threads and the jobs hold at least 2^22 alignment cells,
    // else in order.
    static void sideBySide(size_t n, size_t cells, thread_coop* coop, const std::function<void(size_t)>& job);

    // The clip a one-sided read offers a consensus of length h: the h bases
    // that continue past its crossing into the window, cut from record m.
    // False when they do not lie inside m's stored bases.
    static bool oneSidedClip(const ClipBnd& b, bool head, Read* m, int h, AlignedClip& out);
    // Record to cut one-sided clips from: the crossing's own, or the fetched
    // primary when its far side is hard-clipped short of `maxH` bases; null
    // when the primary is needed and not found.
    static Read* anchorRecord(const ClipBnd& b, bool head, int maxH,
                              const SvReadClips::MainReadFetch& fetchMain);

    // Polynomial rolling hashes (base 33) of every k-mer of a sequence.
    static std::unordered_set<uint64_t> kmerSet(const std::string& seq, int k);
    // Share of a sequence's k-mers found in `set`; 0 below k or half of
    // `minLen`.
    static double kmerScore(const char* seq, int n, const std::unordered_set<uint64_t>& set, int k,
                            int minLen);
    // Index of the clearly best score (above the second best by more than
    // 0.001), or -1.
    static int clearlyBest(const std::vector<double>& scores);

    // One-sided reads assigned by alignment: to the one cluster they match,
    // else (no match or several) to `unsupported` as their clip for cluster 0.
    static void matchSingleSideClips(std::map<std::string, ReadSvClip>& readClips,
                                     std::vector<ConsensusCluster>& clusters,
                                     std::vector<AlignedClip>& unsupported,
                                     const SvClipMatchSettings& settings,
                                     const SvReadClips::MainReadFetch& fetchMain);
    // One-sided reads assigned by shared k-mers to the clearly best cluster;
    // others are not used.
    static void matchDanglingReadsByKmer(std::map<std::string, ReadSvClip>& readClips,
                                         std::vector<ConsensusCluster>& clusters,
                                         const SvClipMatchSettings& settings,
                                         const SvReadClips::MainReadFetch& fetchMain);
};

} // namespace quiravel
