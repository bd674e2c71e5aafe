#include "algo/sv/SvClipMatch.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "algo/assembler/SmithWaterman.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

const SMITHWATERMAN::Parameters& clipScoring() {
    static const SMITHWATERMAN::Parameters p(1, -4, -6, -1);
    return p;
}

bool isReverse(const Read& r) {
    return (r.flag & 0x10) != 0;
}

// Clips of one consensus per alignment job: a full set of vector lanes.
constexpr size_t kClipsPerJob = 16;

bool matches(const AlignedClip& c, const SvClipMatchSettings& s) {
    int span = 0;
    for (uint32_t e : c.cigar)
        if (Cigar::consumesReference(Cigar::getOp(e))) span += static_cast<int>(Cigar::getLength(e));
    return c.maxGap <= s.max_align_gap && c.nMatch >= s.min_match_frac * span &&
           c.nMatch >= s.min_match_frac * (c.rc.eoff - c.rc.soff);
}

} // namespace

void SvClipMatch::alignAllToConsensus(const std::string& consensus, AlignedClip* begin, AlignedClip* end,
                                      bool verbose, bool strategy, thread_coop* coop) {
    static Timer* const alignTimer = Timer::get("alignToConsensus");
    ScopedTimer timed(alignTimer);
    std::vector<ClipToAlign> work;
    for (AlignedClip* c = begin; c != end; ++c) work.push_back({&consensus, c});
    alignEach(work, verbose, strategy, coop);
}

void SvClipMatch::alignEach(const std::vector<ClipToAlign>& work, bool verbose, bool strategy,
                            thread_coop* coop) {
    // An alignment depends on the two sequences and the strategy only: a
    // clip whose bases equal an earlier clip's, against the same consensus,
    // takes that clip's result (accurate reads give many equal clips). The
    // debug listing keeps one line per clip.
    std::vector<size_t> sameAs(work.size());
    std::vector<size_t> unique;
    std::map<std::pair<const std::string*, std::string_view>, size_t> seen;
    for (size_t i = 0; i < work.size(); ++i) {
        sameAs[i] = i;
        int n = 0;
        const char* seq = work[i].clip->getSequence(n); // made here, read by the tasks
        if (!verbose && seq && n > 0) {
            const auto at = seen.emplace(std::make_pair(work[i].consensus, std::string_view(seq, n)), i);
            if (!at.second) {
                sameAs[i] = at.first->second;
                continue;
            }
        }
        unique.push_back(i);
    }
    size_t cells = 0;
    for (size_t i : unique)
        cells += static_cast<size_t>(std::max(0, work[i].clip->rc.eoff - work[i].clip->rc.soff)) *
                 work[i].consensus->size();
    if (verbose) {
        // Debug listings stay in clip order.
        for (size_t i : unique) alignToConsensus(*work[i].consensus, *work[i].clip, verbose, strategy);
    } else {
        // The clips of one consensus go to the aligner together, up to
        // sixteen of similar length per job, so that they can share fills;
        // each result is that of the clip alone.
        std::map<const std::string*, std::vector<size_t>> byConsensus;
        for (size_t i : unique) byConsensus[work[i].consensus].push_back(i);
        std::vector<std::vector<size_t>> jobs;
        for (auto& entry : byConsensus) {
            std::vector<size_t>& ids = entry.second;
            std::stable_sort(ids.begin(), ids.end(), [&work](size_t a, size_t b) {
                if (work[a].group != work[b].group) return work[a].group < work[b].group;
                return work[a].clip->rc.eoff - work[a].clip->rc.soff >
                       work[b].clip->rc.eoff - work[b].clip->rc.soff;
            });
            for (size_t at = 0; at < ids.size();) {
                size_t n = 1;
                while (n < kClipsPerJob && at + n < ids.size() &&
                       work[ids[at + n]].group == work[ids[at]].group)
                    ++n;
                jobs.emplace_back(ids.begin() + at, ids.begin() + at + n);
                at += n;
            }
        }
        sideBySide(jobs.size(), cells, coop, [&work, &jobs, strategy](size_t k) {
            std::vector<ClipToAlign> part;
            for (size_t i : jobs[k]) part.push_back(work[i]);
            alignManyToConsensus(part, strategy);
        });
    }
    for (size_t i = 0; i < work.size(); ++i) {
        if (sameAs[i] == i) continue;
        const AlignedClip& from = *work[sameAs[i]].clip;
        AlignedClip& to = *work[i].clip;
        to.cigar = from.cigar;
        to.cstart = from.cstart;
        to.cend = from.cend;
        to.nMatch = from.nMatch;
        to.nMismatch = from.nMismatch;
        to.nGap = from.nGap;
        to.nExt = from.nExt;
        to.maxGap = from.maxGap;
        to.score = from.score;
    }
}

void SvClipMatch::sideBySide(size_t n, size_t cells, thread_coop* coop,
                             const std::function<void(size_t)>& job) {
    // Small work is not worth a task.
    if (!coop || coop->numThreads() <= 1 || n < 2 || cells < (size_t(1) << 22)) {
        for (size_t i = 0; i < n; ++i) job(i);
        return;
    }
    std::vector<std::future<void>> parts;
    parts.reserve(n);
    for (size_t i = 0; i < n; ++i) parts.push_back(coop->submit([&job, i] { job(i); }));
    // Every task ends before a failure leaves: they refer to the caller's data.
    for (auto& f : parts) coop->wait(f);
    for (auto& f : parts) f.get();
}

void SvClipMatch::alignToConsensus(const std::string& consensus, AlignedClip& clip, bool verbose,
                                   bool strategy) {
    clip.nMatch = clip.nMismatch = clip.nGap = clip.nExt = clip.maxGap = 0;
    int n = 0;
    const char* seq = clip.getSequence(n);
    if (!seq || n == 0) return;
    clip.cigar.clear();
    SMITHWATERMAN::SWPairwiseAlignment sw(strategy ? SMITHWATERMAN::GAP_OVERHANG
                                                   : SMITHWATERMAN::CLIP_OVERHANG);
    SMITHWATERMAN::SWPairwiseAlignmentResult res;
    res.reset(&clip.cigar);
    sw.align(res, consensus.data(), static_cast<int>(consensus.size()), seq, n, clipScoring());
    clipFigures(consensus, clip, seq, res.alignment_offset, verbose);
    clip.score = res.score;
}

void SvClipMatch::alignManyToConsensus(const std::vector<ClipToAlign>& clips, bool strategy) {
    if (clips.empty()) return;
    const std::string& consensus = *clips[0].consensus;
    std::vector<SMITHWATERMAN::SWPairwiseAlignmentResult> results(clips.size());
    std::vector<SMITHWATERMAN::SWAlt> alts;
    std::vector<size_t> of;
    for (size_t k = 0; k < clips.size(); ++k) {
        AlignedClip& clip = *clips[k].clip;
        clip.nMatch = clip.nMismatch = clip.nGap = clip.nExt = clip.maxGap = 0;
        int n = 0;
        const char* seq = clip.getSequence(n);
        if (!seq || n == 0) continue;
        clip.cigar.clear();
        results[k].reset(&clip.cigar);
        alts.push_back({seq, n, &results[k], clips[k].group, clip.score});
        of.push_back(k);
    }
    SMITHWATERMAN::SWPairwiseAlignment sw(strategy ? SMITHWATERMAN::GAP_OVERHANG
                                                   : SMITHWATERMAN::CLIP_OVERHANG);
    sw.alignMany(consensus.data(), static_cast<int>(consensus.size()), alts.data(), alts.size(),
                 clipScoring());
    for (size_t a = 0; a < alts.size(); ++a) {
        clipFigures(consensus, *clips[of[a]].clip, alts[a].seq, results[of[a]].alignment_offset, false);
        clips[of[a]].clip->score = results[of[a]].score;
    }
}

void SvClipMatch::clipFigures(const std::string& consensus, AlignedClip& clip, const char* seq, int offset,
                              bool verbose) {
    clip.cstart = clip.cend = offset;
    int c = 0;
    for (uint32_t e : clip.cigar) {
        const int len = static_cast<int>(Cigar::getLength(e));
        switch (Cigar::getOp(e)) {
            case M:
                for (int j = 0; j < len; ++j) {
                    const size_t at = static_cast<size_t>(clip.cend + j);
                    if (at < consensus.size() && seq[c + j] == consensus[at])
                        ++clip.nMatch;
                    else
                        ++clip.nMismatch;
                }
                c += len;
                clip.cend += len;
                break;
            case I:
            case S:
                ++clip.nGap;
                clip.nExt += len;
                clip.maxGap = std::max(clip.maxGap, len);
                c += len;
                break;
            case D:
                ++clip.nGap;
                clip.nExt += len;
                clip.maxGap = std::max(clip.maxGap, len);
                clip.cend += len;
                break;
            default:
                throw RuntimeError(
                    err_msg("LongReadSV: internal error: alignment operation %c in a clip alignment",
                            Cigar::kLetters[Cigar::getOp(e)]));
        }
    }
    if (verbose)
        fprintf(
            stderr,
            "Clip %s align to anchor at %d-%d, cigar %s, nMatch=%d nMismatch=%d nGap=%d nExt=%d maxGap=%d\n",
            clip.rc.read ? clip.rc.read->name : "", clip.cstart, clip.cend, clip.cigar.toString().c_str(),
            clip.nMatch, clip.nMismatch, clip.nGap, clip.nExt, clip.maxGap);
}

bool SvClipMatch::oneSidedClip(const ClipBnd& b, bool head, Read* m, int h, AlignedClip& out) {
    out = AlignedClip();
    if (!b.read || !m) return false;
    int hcH = 0, hcT = 0;
    m->getHardClips(hcH, hcT);
    const int len = m->len;
    const int v = isReverse(*m) ? (len + hcH + hcT - 1 - b.aoff) - hcH : b.aoff - hcH;
    const bool reversed = isReverse(*b.read) != isReverse(*m);
    int soff, eoff;
    if (head) {
        if (!reversed) {
            soff = v;
            eoff = std::min(len, v + h);
        } else {
            eoff = v + 1;
            soff = std::max(0, v - h + 1);
        }
    } else if (!reversed) {
        soff = std::max(0, v - h);
        eoff = v;
    } else {
        soff = v + 1;
        eoff = std::min(len, v + 1 + h);
    }
    out.rc.read = m;
    out.rc.soff = soff;
    out.rc.eoff = eoff;
    out.reversed = reversed;
    out.twoSided = false;
    // Outside the stored bases no clip can be cut (a hard-clipped primary).
    return soff >= 0 && eoff <= len && soff <= eoff;
}

Read* SvClipMatch::anchorRecord(const ClipBnd& b, bool head, int maxH,
                                const SvReadClips::MainReadFetch& fetchMain) {
    int hcH = 0, hcT = 0;
    b.read->getHardClips(hcH, hcT);
    const bool farClipped = head ? hcT > 0 : hcH > 0;
    const bool tooShort = head ? b.read->len - b.qoff < maxH : b.qoff < maxH;
    if (!(farClipped && tooShort)) return b.read;
    return fetchMain ? fetchMain(b.read) : nullptr;
}

std::unordered_set<uint64_t> SvClipMatch::kmerSet(const std::string& seq, int k) {
    std::unordered_set<uint64_t> out;
    if (k <= 0 || seq.size() < static_cast<size_t>(k)) return out;
    uint64_t top = 1;
    for (int i = 0; i < k - 1; ++i) top *= 33;
    uint64_t h = 0;
    for (int i = 0; i < k; ++i) h = h * 33 + static_cast<uint8_t>(seq[i]);
    out.insert(h);
    for (size_t i = static_cast<size_t>(k); i < seq.size(); ++i) {
        h = (h - static_cast<uint8_t>(seq[i - k]) * top) * 33 + static_cast<uint8_t>(seq[i]);
        out.insert(h);
    }
    return out;
}

double SvClipMatch::kmerScore(const char* seq, int n, const std::unordered_set<uint64_t>& set, int k,
                              int minLen) {
    if (!seq || n < k || n < minLen / 2 || k <= 0) return 0;
    uint64_t top = 1;
    for (int i = 0; i < k - 1; ++i) top *= 33;
    uint64_t h = 0;
    for (int i = 0; i < k; ++i) h = h * 33 + static_cast<uint8_t>(seq[i]);
    int hits = set.count(h) ? 1 : 0;
    for (int i = k; i < n; ++i) {
        h = (h - static_cast<uint8_t>(seq[i - k]) * top) * 33 + static_cast<uint8_t>(seq[i]);
        hits += set.count(h) ? 1 : 0;
    }
    return static_cast<double>(hits) / (n - k + 1);
}

int SvClipMatch::clearlyBest(const std::vector<double>& scores) {
    double best = 0, second = 0;
    int bestAt = -1;
    for (size_t t = 0; t < scores.size(); ++t) {
        if (t == 0 || scores[t] > best) {
            second = best;
            best = scores[t];
            bestAt = static_cast<int>(t);
        } else if (scores[t] > second) {
            second = scores[t];
        }
    }
    return bestAt >= 0 && best > second + 0.001 ? bestAt : -1;
}

void SvClipMatch::matchSingleSideClips(std::map<std::string, ReadSvClip>& readClips,
                                       std::vector<ConsensusCluster>& clusters,
                                       std::vector<AlignedClip>& unsupported,
                                       const SvClipMatchSettings& settings,
                                       const SvReadClips::MainReadFetch& fetchMain) {
    if (clusters.empty()) return; // nothing to match, and no clip for the unsupported list
    int maxH = 0;
    for (const ConsensusCluster& c : clusters) maxH = std::max(maxH, static_cast<int>(c.consensus.size()));
    // The clips each read offers every consensus, in read order; then all
    // aligned (side by side with a pool), then assigned in read order.
    std::vector<std::vector<AlignedClip>> offers;
    std::vector<int> sides; // 1 head, 2 tail
    for (auto& kv : readClips) {
        const ReadSvClip& e = kv.second;
        if (!e.oneSided()) continue;
        const bool head = e.bnds[0].read != nullptr;
        const ClipBnd& b = e.bnds[head ? 0 : 1];
        Read* m = anchorRecord(b, head, maxH, fetchMain);
        if (!m) continue;
        std::vector<AlignedClip> cands(clusters.size());
        bool inside = true;
        for (size_t t = 0; t < clusters.size() && inside; ++t)
            inside = oneSidedClip(b, head, m, static_cast<int>(clusters[t].consensus.size()), cands[t]);
        if (inside) {
            offers.push_back(std::move(cands));
            sides.push_back(head ? 1 : 2);
        }
    }
    std::vector<ClipToAlign> work;
    for (size_t o = 0; o < offers.size(); ++o)
        for (size_t t = 0; t < clusters.size(); ++t)
            work.push_back({&clusters[t].consensus, &offers[o][t], sides[o]});
    alignEach(work, settings.debug > 1, false, settings.coop);
    for (std::vector<AlignedClip>& cands : offers) {
        int matched = -1, count = 0;
        for (size_t t = 0; t < clusters.size(); ++t) {
            if (cands[t].rc.eoff > cands[t].rc.soff && matches(cands[t], settings)) {
                matched = static_cast<int>(t);
                ++count;
            }
        }
        if (count == 1)
            clusters[static_cast<size_t>(matched)].clips.push_back(cands[static_cast<size_t>(matched)]);
        else
            unsupported.push_back(cands[0]);
    }
}

void SvClipMatch::matchDanglingReadsByKmer(std::map<std::string, ReadSvClip>& readClips,
                                           std::vector<ConsensusCluster>& clusters,
                                           const SvClipMatchSettings& settings,
                                           const SvReadClips::MainReadFetch& fetchMain) {
    if (clusters.empty()) return;
    const int k = settings.kmer_size;
    std::vector<std::unordered_set<uint64_t>> sets;
    int minLen = INT32_MAX, maxH = 0;
    for (const ConsensusCluster& c : clusters) {
        sets.push_back(kmerSet(c.consensus, k));
        minLen = std::min(minLen, static_cast<int>(c.consensus.size()));
        maxH = std::max(maxH, static_cast<int>(c.consensus.size()));
    }
    for (auto& kv : readClips) {
        const ReadSvClip& e = kv.second;
        if (!e.oneSided()) continue;
        const bool head = e.bnds[0].read != nullptr;
        const ClipBnd& b = e.bnds[head ? 0 : 1];
        Read* m = anchorRecord(b, head, maxH, fetchMain);
        if (!m) continue;
        std::vector<AlignedClip> cands(clusters.size());
        std::vector<double> scores(clusters.size(), 0);
        bool inside = true;
        for (size_t t = 0; t < clusters.size() && inside; ++t) {
            inside = oneSidedClip(b, head, m, static_cast<int>(clusters[t].consensus.size()), cands[t]);
            if (!inside) break;
            int n = 0;
            const char* seq = cands[t].getSequence(n);
            scores[t] = kmerScore(seq, n, sets[t], k, minLen);
        }
        if (!inside) continue;
        const int best = clearlyBest(scores);
        if (best >= 0) clusters[static_cast<size_t>(best)].clips.push_back(cands[static_cast<size_t>(best)]);
    }
}

} // namespace quiravel
