/*
 * Clips are grouped around consensus sequences, and each consensus is refined by majority vote of
 * its clips. Groups form either by alignment to a seed clip (clusterConsensus) or by clip length
 * alone (clusterConsensusByDist); selectTwo reduces them to the two best supported. Voting reads
 * the cigar and cstart that an alignment leaves in each clip, so the clips must be aligned to the
 * current consensus before updateConsensus runs, as polish does in every round. Separately,
 * locusStatus scores how disturbed the reads are at each reference position, and extent uses those
 * scores to choose boundaries around a locus.
 */
#include "algo/sv/SvConsensus.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "algo/assembler/Cigar.h"
#include "algo/sv/SvClipMatch.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"

namespace quiravel {

// Each clip votes with a string per consensus position: a base, a base preceded by inserted bases,
// or an empty string for a deletion. Joining the winning strings gives the new consensus, which
// may differ in length. Returns true only when the sequence changed; the clips' alignments then
// still refer to the old one.
bool SvConsensus::updateConsensus(std::string& consensus, std::vector<AlignedClip>& clips, bool verbose) {
    static Timer* const updateTimer = Timer::get("updateConsensus");
    ScopedTimer timed(updateTimer);
    const int n = static_cast<int>(consensus.size());
    std::vector<std::map<std::string, int>> votes(consensus.size());
    auto vote = [&](int pos, const std::string& text) {
        if (pos >= 0 && pos < n) ++votes[static_cast<size_t>(pos)][text];
    };
    for (AlignedClip& clip : clips) {
        int len = 0;
        const char* seq = clip.getSequence(len);
        if (!seq) continue;
        int pos = clip.cstart, c = 0;
        // Inserted bases have no consensus position of their own, so they wait here for the next
        // matched or deleted position. An insertion with nothing after it casts no vote.
        std::string pending;
        for (uint32_t e : clip.cigar) {
            const int l = static_cast<int>(Cigar::getLength(e));
            switch (Cigar::getOp(e)) {
                case S: c += l; break;
                case I:
                    pending.assign(seq + c, static_cast<size_t>(std::min(l, len - c)));
                    c += l;
                    break;
                case D:
                    for (int j = 0; j < l; ++j) {
                        // Only the first deleted position can carry a pending insertion; the
                        // others vote for the empty string, which removes the base if it wins.
                        vote(pos + j, pending);
                        pending.clear();
                    }
                    pos += l;
                    break;
                case M:
                    // For a clip ACGTA with cigar 2M1I2M and cstart 10, the votes are A at 10, C
                    // at 11, GT at 12 and A at 13.
                    for (int j = 0; j < l && c + j < len; ++j) {
                        // Inserted bases come before the matched base in the clip.
                        vote(pos + j, pending + seq[c + j]);
                        pending.clear();
                    }
                    c += l;
                    pos += l;
                    break;
                default: break;
            }
        }
    }
    std::string updated;
    updated.reserve(consensus.size());
    for (int p = 0; p < n; ++p) {
        const auto& v = votes[static_cast<size_t>(p)];
        if (v.empty()) {
            if (verbose)
                fprintf(stderr, "Err : allele empty around %s:%u\n",
                        clips.empty() || !clips[0].rc.read ? "" : clips[0].rc.read->getContigName(),
                        clips.empty() ? 0u : clips[0].rc.sloc);
            // A position that no clip covers keeps its base, so partial coverage does not shorten
            // the consensus.
            updated += consensus[static_cast<size_t>(p)];
            continue;
        }
        const std::string* best = nullptr;
        int count = -1;
        // The map is ordered and the test is strict, so ties go to the lexicographically smallest
        // string. With two votes for a deletion and two for A, the empty string comes first and
        // the base is dropped.
        for (const auto& kv : v)
            if (kv.second > count) {
                best = &kv.first;
                count = kv.second;
            }
        updated += *best;
    }
    if (verbose)
        fprintf(stderr, "newConsensus len=%d : %s %s\n", static_cast<int>(updated.size()), updated.c_str(),
                updated == consensus ? "no change" : "update");
    if (updated == consensus) return false;
    consensus.swap(updated);
    return true;
}

void SvConsensus::alignAndUpdateConsensus(ConsensusCluster& cluster, bool verbose, thread_coop* coop) {
    AlignedClip* clips = cluster.clips.data();
    SvClipMatch::alignAllToConsensus(cluster.consensus, clips, clips + cluster.clips.size(), verbose, true,
                                     coop);
    updateConsensus(cluster.consensus, cluster.clips, verbose);
}

// The matches must cover the required fraction of both lengths, so neither a short clip inside a
// long consensus nor the reverse counts as support.
bool SvConsensus::supports(const AlignedClip& c, int consensusLength, const SvConsensusSettings& s) {
    return c.maxGap <= s.max_align_gap && c.nMatch >= s.min_match_frac * consensusLength &&
           c.nMatch >= s.min_match_frac * (c.rc.eoff - c.rc.soff);
}

// A cheap upper bound for supports, tested before any alignment. With a fraction of 0.8, a clip of
// 700 bases can never join a consensus of 1000, because 700 is below 800.
bool SvConsensus::mayJoin(AlignedClip& c, int consensusLength, const SvConsensusSettings& s) {
    // nMatch counts equal bases of aligned pairs, so it is at most the
    // shorter of the two lengths.
    int n = 0;
    c.getSequence(n);
    const double most = std::min(n, consensusLength);
    return most >= s.min_match_frac * consensusLength && most >= s.min_match_frac * (c.rc.eoff - c.rc.soff);
}

// Greedy clustering: the first remaining clip becomes the seed, its supporters leave the list, and
// the rest go round again in their old order. The result therefore depends on the order of the
// clips. They are taken by value because they are moved into the clusters.
std::vector<ConsensusCluster> SvConsensus::clusterConsensus(std::vector<AlignedClip> clips,
                                                            const SvConsensusSettings& s) {
    static Timer* const alignTimer = Timer::get("alignToConsensus");
    std::vector<ConsensusCluster> out;
    while (!clips.empty()) {
        int n = 0;
        const char* seq = clips[0].getSequence(n);
        if (!seq) throw RuntimeError(err_msg("LongReadSV: internal error: a two-sided clip without bases"));
        ConsensusCluster cl;
        cl.consensus.assign(seq, static_cast<size_t>(n));
        const int consensusLength = static_cast<int>(cl.consensus.size());
        std::vector<AlignedClip> rest;
        // A clip that cannot join is not aligned: its alignment would be
        // made again against the next seed (outside debug listings).
        std::vector<SvClipMatch::ClipToAlign> work;
        std::vector<char> aligned(clips.size(), 0);
        for (size_t i = 0; i < clips.size(); ++i)
            if (i == 0 || s.debug > 1 || mayJoin(clips[i], consensusLength, s)) {
                aligned[i] = 1;
                // These pointers refer to cl and clips, so neither may be moved or resized until
                // alignEach has returned.
                work.push_back({&cl.consensus, &clips[i]});
            }
        {
            ScopedTimer timed(alignTimer);
            SvClipMatch::alignEach(work, s.debug > 1, true, s.coop);
        }
        // The aligned flag must be tested before supports: a skipped clip may still carry match
        // counts from an earlier seed.
        for (size_t i = 0; i < clips.size(); ++i) {
            // The seed always joins its own cluster, so the loop ends.
            if (i == 0 || (aligned[i] && supports(clips[i], consensusLength, s)))
                cl.clips.push_back(std::move(clips[i]));
            else
                rest.push_back(std::move(clips[i]));
        }
        out.push_back(std::move(cl));
        clips.swap(rest);
    }
    return out;
}

// Groups clips by how much longer or shorter they are than the reference interval, without
// aligning them. Groups come out in ascending order of that difference, and the clips are copied,
// so the input list stays intact.
std::vector<ConsensusCluster> SvConsensus::clusterConsensusByDist(std::vector<AlignedClip>& clips,
                                                                  uint32_t sExt, uint32_t eExt,
                                                                  const SvConsensusSettings& s) {
    std::vector<ConsensusCluster> out;
    if (clips.empty()) return out;
    const int refLen = static_cast<int>(eExt - sExt);
    std::vector<int> sizes;
    for (const AlignedClip& c : clips) sizes.push_back((c.rc.eoff - c.rc.soff) - refLen);
    std::sort(sizes.begin(), sizes.end());
    std::vector<size_t> lastOf;
    for (size_t i = 1; i < sizes.size(); ++i) {
        const int a = sizes[i - 1], b = sizes[i];
        const int d = std::abs(a - b);
        // Sorted neighbours stay together when they differ by at most 5 or by at most the
        // tolerated fraction of the larger magnitude. With a fraction of 0.8, sizes 300, 310, 600
        // split after 310: 10 is within 62, but 290 exceeds 120.
        if (!(std::max(std::abs(a), std::abs(b)) * (1 - s.min_match_frac) >= d || d <= 5))
            lastOf.push_back(i - 1);
    }
    lastOf.push_back(sizes.size() - 1);
    std::vector<std::pair<int, int>> maxMedian;
    size_t first = 0;
    for (size_t last : lastOf) {
        // The largest size serves as the group's upper bound in the lookup below. The median is
        // the lower one for even counts, so it is a size that some clip really has; 300 and 310
        // give 300.
        maxMedian.emplace_back(sizes[last], sizes[(first + last) / 2]);
        first = last + 1;
    }
    out.resize(maxMedian.size());
    for (AlignedClip& c : clips) {
        const int size = (c.rc.eoff - c.rc.soff) - refLen;
        size_t g = 0;
        while (g < maxMedian.size() && maxMedian[g].first < size) ++g;
        if (g >= maxMedian.size())
            throw RuntimeError(err_msg("LongReadSV: internal error: clip size %d beyond every group", size));
        ConsensusCluster& cl = out[g];
        // The first clip of median size that has bases supplies the starting consensus.
        if (cl.consensus.empty() && size == maxMedian[g].second) {
            int n = 0;
            const char* seq = c.getSequence(n);
            if (seq) cl.consensus.assign(seq, static_cast<size_t>(n));
        }
        cl.clips.push_back(c);
    }
    return out;
}

// Keeps the two clusters with the most clips, larger first and the earlier one on ties, and moves
// the clips of all others to unsupported. For sizes 3, 5, 5, 2 the second and third stay and five
// clips are moved. Fewer than two clusters are left as they are.
void SvConsensus::selectTwo(std::vector<ConsensusCluster>& clusters, std::vector<AlignedClip>& unsupported) {
    if (clusters.size() < 2) return;
    size_t a = 0;
    for (size_t i = 1; i < clusters.size(); ++i)
        if (clusters[i].clips.size() > clusters[a].clips.size()) a = i;
    size_t b = a == 0 ? 1 : 0;
    for (size_t i = 0; i < clusters.size(); ++i)
        if (i != a && clusters[i].clips.size() > clusters[b].clips.size()) b = i;
    std::vector<ConsensusCluster> kept;
    kept.push_back(std::move(clusters[a]));
    kept.push_back(std::move(clusters[b]));
    for (size_t i = 0; i < clusters.size(); ++i)
        if (i != a && i != b)
            for (AlignedClip& c : clusters[i].clips) unsupported.push_back(std::move(c));
    clusters.swap(kept);
}

// Realigns and votes until the consensus stops changing, for at most five rounds. After an early
// stop the clips' alignments match the stored consensus; if the fifth round still changed it, they
// refer to the previous sequence.
void SvConsensus::polish(std::vector<ConsensusCluster>& clusters, bool verbose, thread_coop* coop) {
    for (ConsensusCluster& cl : clusters)
        for (int iter = 0; iter < 5; ++iter) {
            AlignedClip* clips = cl.clips.data();
            SvClipMatch::alignAllToConsensus(cl.consensus, clips, clips + cl.clips.size(), verbose, false,
                                             coop);
            if (!updateConsensus(cl.consensus, cl.clips, verbose)) break;
        }
}

// Returns one score per reference position in [sPad, ePad). A read adds 1 around each larger indel
// and 10 along a flank where it ends in a long clip, so clipping outweighs single indels.
std::vector<int> SvConsensus::locusStatus(const std::vector<Read*>& reads, uint32_t sPad, uint32_t ePad,
                                          uint32_t start, uint32_t end, int32_t minSvSize) {
    std::vector<int> status(ePad > sPad ? ePad - sPad : 0, 0);
    auto mark = [&](int64_t b, int64_t e, int v) {
        b = std::max<int64_t>(b, sPad);
        e = std::min<int64_t>(e, ePad);
        for (int64_t p = b; p < e; ++p) status[static_cast<size_t>(p - sPad)] += v;
    };
    for (const Read* r : reads) {
        int64_t ref = r->pos;
        for (int32_t i = 0; i < r->cigar_ops; ++i) {
            const CigarOperator op = Cigar::getOp(r->cigar[i]);
            const int64_t len = Cigar::getLength(r->cigar[i]);
            if (op == I || op == D) {
                const int64_t refSpan = op == D ? len : 0, querySpan = op == I ? len : 0;
                const bool inside = ref + refSpan >= sPad && ref < ePad;
                // Indels of up to 4 bases are ignored as too small. A deletion of 50 at position
                // 1000 marks 900 to 1149. The indel itself must touch the window; flanks alone
                // reaching in do not count.
                if (inside && !(refSpan <= 4 && querySpan <= 4)) mark(ref - 100, ref + refSpan + 100, 1);
            }
            if (Cigar::consumesReference(op)) ref += len;
        }
        if (r->pos > sPad || r->end < ePad) {
            int scH = 0, scT = 0, hcH = 0, hcT = 0;
            r->getSoftClips(scH, scT);
            r->getHardClips(hcH, hcT);
            // Soft and hard clipping are added up, so a read counts the same whichever way its
            // clipped end is stored.
            if (r->pos > sPad && scH + hcH >= minSvSize) mark(static_cast<int64_t>(r->pos) - 100, start, 10);
            if (r->end < ePad && scT + hcT >= minSvSize) mark(end, static_cast<int64_t>(r->end) + 100, 10);
        }
    }
    return status;
}

// Starts 100 bases outside the locus and moves each boundary outward to the nearest position with
// the lowest score of its flank. status must come from the same sPad and ePad.
void SvConsensus::extent(const std::vector<int>& status, uint32_t sPad, uint32_t ePad, uint32_t start,
                         uint32_t end, uint32_t& sExt, uint32_t& eExt) {
    auto at = [&](uint32_t p) { return p >= sPad && p < ePad ? status[p - sPad] : 0; };
    const uint32_t k0 = start < 100 ? 0 : start - 100;
    const uint32_t m0 = end + 100;
    int minH = INT32_MAX, minT = INT32_MAX;
    for (uint32_t p = sPad; p <= k0 && p < ePad; ++p) minH = std::min(minH, at(p));
    for (uint32_t p = m0; p < ePad; ++p) minT = std::min(minT, at(p));
    // No position was scanned because the flank lies outside the window. Scores there read as 0,
    // so the boundary stays at its starting point.
    if (minH == INT32_MAX) minH = 0;
    if (minT == INT32_MAX) minT = 0;
    // The target is the flank's minimum rather than 0, since reads may disturb the whole flank.
    // With scores 11, 11, 1, 1 going outward, the walk stops at the first 1.
    sExt = k0;
    while (sExt > sPad && at(sExt) > minH) --sExt;
    eExt = m0;
    while (eExt < ePad && at(eExt) > minT) ++eExt;
}

} // namespace quiravel
