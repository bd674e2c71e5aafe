#include "algo/VUdi/ReadPairChunk.h"

#include <algorithm>

#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

namespace quiravel {

namespace {

char strandOrient(int strand) {
    return strand == 1 ? 'R' : 'L';
}

const BreakendKeyMap* keyMap(const BreakendIndex& index, int strand, int32_t contig) {
    const auto& slot = index.slots[strand];
    if (contig < 0 || static_cast<size_t>(contig) >= slot.size()) return nullptr;
    return &slot[static_cast<size_t>(contig)];
}

} // namespace

ReadPairChunk::ReadPairChunk(const BreakendIndex& index, const std::vector<PMUGroup>& groups,
                             const ReadPairChunkSettings& s)
    : index_(index), groups_(groups), s_(s) {}

const ReadPairChunk::Reversed& ReadPairChunk::reversed(uint32_t number) {
    Reversed& r = rcCache_[number];
    if (!r.words.empty()) return r;
    const PointMtStruct& b = *index_.list[number];
    const int len = b.headLen + b.tailLen;
    // One spare zero word: the word-wise comparisons may read one past the end.
    r.words.assign(static_cast<size_t>(len) / BASE_PER_DATA + 2, 0);
    for (int i = 0; i < len; ++i) {
        const int j = len - 1 - i;
        const BASE_BIN_TYPE c = 3 - ((b.seq[j / BASE_PER_DATA] >> (2 * (j % BASE_PER_DATA))) & 3);
        r.words[static_cast<size_t>(i / BASE_PER_DATA)] |= c << (2 * (i % BASE_PER_DATA));
    }
    r.kmers = breakendKmerSet(r.words.data(), 0, len, s_.junction.k);
    return r;
}

void ReadPairChunk::addRead(const ReadPairInfo& read, int32_t mateContig, const bool (&presence)[3][2]) {
    const int strand = read.isForward ? 1 : 0;
    if (read.type < 0 || read.type > 2 || !presence[read.type][strand]) return;
    if (read.type == 2) {
        if (s_.pairUnmappedMates) countUnmapped(read, strand);
    } else if (s_.linkPairs) {
        linkRead(read, strand, mateContig);
    }
}

void ReadPairChunk::countUnmapped(const ReadPairInfo& read, int strand) {
    const BreakendKeyMap* keys = keyMap(index_, strand, s_.contig);
    BreakendKeyMap::const_iterator first, last;
    if (!keys || !FindBreakendsNear(*keys, read.pos, s_.chunkStart, s_.searchBound + s_.rightMargin,
                                    s_.searchDistance[strand], first, last))
        return;
    for (auto it = first; it != last; ++it) {
        for (uint32_t n = it->second.first; n < it->second.first + it->second.second; ++n) {
            const PointMtStruct* b = index_.list[n];
            if (b->orient != strandOrient(strand)) continue;
            auto [rec, created] = unmappedEnds_[strand].try_emplace(n);
            // The records only read the breakend; the field is shared with
            // stages that own theirs.
            if (created) rec->second.end1 = const_cast<PointMtStruct*>(b);
            ++(read.isTumor ? rec->second.count1 : rec->second.count3);
        }
    }
}

void ReadPairChunk::linkRead(const ReadPairInfo& read, int strand, int32_t mateContig) {
    const BreakendKeyMap* nearKeys = keyMap(index_, strand, s_.contig);
    BreakendKeyMap::const_iterator rFirst, rLast;
    if (!nearKeys || !FindBreakendsNear(*nearKeys, read.pos, s_.chunkStart, s_.searchBound,
                                        s_.searchDistance[strand], rFirst, rLast))
        return;
    const int mateStrand = read.type == 0 ? 1 - strand : strand;
    const BreakendKeyMap* mateKeys = keyMap(index_, mateStrand, mateContig);
    BreakendKeyMap::const_iterator mFirst, mLast;
    if (!mateKeys || !FindBreakendsNear(*mateKeys, read.matePos, 0, 2147483647u,
                                        s_.searchDistance[mateStrand], mFirst, mLast))
        return;
    for (auto r = rFirst; r != rLast; ++r) {
        for (uint32_t n1 = r->second.first; n1 < r->second.first + r->second.second; ++n1) {
            const PointMtStruct* b1 = index_.list[n1];
            if (b1->orient != strandOrient(strand)) continue;
            auto& failed = failedPairs_[n1];
            auto& found = foundLinks_[n1];
            const Reversed& a = reversed(n1);
            const int lenA = b1->headLen + b1->tailLen;
            if (lenA < s_.junction.minOverlap) continue;
            for (auto m = mFirst; m != mLast; ++m) {
                for (uint32_t n2 = m->second.first; n2 < m->second.first + m->second.second; ++n2) {
                    const PointMtStruct* b2 = index_.list[n2];
                    if (n2 <= n1 || b2->orient != strandOrient(mateStrand) || failed.count(n2)) continue;
                    auto link = found.find(n2);
                    if (link == found.end()) {
                        JunctionPair p;
                        p.b1 = b1;
                        p.b2 = b2;
                        p.a = a.words.data();
                        p.pad = 0;
                        p.lenA = lenA;
                        p.kmers = &a.kmers;
                        auto made = CheckBreakendPair(p, s_.contig, mateContig, groups_, s_.junction);
                        if (!made) {
                            failed.insert(n2);
                            continue;
                        }
                        link = found.emplace(n2, std::move(made)).first;
                    }
                    ++(read.isTumor ? link->second->count3 : link->second->count4);
                }
            }
        }
    }
}

void ReadPairChunk::retire(uint32_t windowEnd) {
    for (auto it = failedPairs_.begin(); it != failedPairs_.end();) {
        if (windowEnd > breakendKey(*index_.list[it->first])) {
            rcCache_.erase(it->first);
            it = failedPairs_.erase(it);
        } else {
            ++it;
        }
    }
}

UnmappedPairs ReadPairChunk::pairUnmapped() const {
    UnmappedPairs out;
    PairUnmappedMates(unmappedEnds_, s_.contig, s_.maxInsertionGap, s_.minTumorUnmapped, out);
    return out;
}

namespace {

void processPairWindow(const ChunkPairInputs& in, const ReadPairChunkSettings& s, VCFCache& mates,
                       uint32_t start, uint32_t end, ReadPairChunk& chunk) {
    static Timer* advanceTimer = Timer::get("advance2nd");
    static Timer* fetchTimer = Timer::get("fetch2nd");
    static Timer* processTimer = Timer::get("RPProcess");
    std::vector<Read*> reads;
    {
        ScopedTimer t(advanceTimer);
        in.reads->advance(start, end);
    }
    {
        ScopedTimer t(fetchTimer);
        in.reads->getReads(start, end, in.flagMask, reads);
    }
    std::vector<const VCFCache::Event*> events;
    mates.advance(start, end);
    mates.fetch(start, end, events);
    if (events.empty()) return;
    ScopedTimer t(processTimer);
    MateRecordsByName byName;
    for (const VCFCache::Event* ev : events)
        if (ev->pos >= 0 && static_cast<uint32_t>(ev->pos) >= start)
            byName[ev->column(VCFCache::Event::ID)].push_back(ev);
    const uint32_t lo =
        start > in.rangeLookBack ? std::max(start - in.rangeLookBack, s.chunkStart) : s.chunkStart;
    const uint32_t hi = std::min(end, s.searchBound);
    RangeSelection selections[3][2];
    bool presence[3][2] = {};
    bool any = false;
    for (int type = 0; type < 3; ++type)
        for (int strand = 0; strand < 2; ++strand) {
            if (in.ranges)
                selections[type][strand] = selectRanges(*in.ranges, type, strand, s.contig, lo, hi);
            const auto& slot = in.breakends->slots[strand];
            if (s.contig >= 0 && static_cast<size_t>(s.contig) < slot.size()) {
                const uint32_t bound = s.searchBound + (type == 2 ? s.rightMargin : 0);
                presence[type][strand] =
                    HasBreakendNear(slot[static_cast<size_t>(s.contig)], std::max(start + 1, s.chunkStart),
                                    std::min(bound, end + s.searchDistance[strand]));
            }
            any = any || selections[type][strand].set || presence[type][strand];
        }
    if (!any) return;
    for (const Read* read : reads) {
        ReadPairInfo info;
        if (!GetMateRecord(*read, start, end, in.contigName, byName, in.tumorSample, in.minMapq, info))
            continue;
        int32_t mateContig = 0;
        if (info.type != 2) {
            const auto named = in.contigNumbers->find(info.mateName);
            if (named == in.contigNumbers->end()) continue;
            mateContig = named->second;
        }
        CountRangeSupport(selections, mateContig, info.pos, info.type, info.isTumor, info.isForward,
                          info.matePos);
        chunk.addRead(info, mateContig, presence);
    }
}

} // namespace

ChunkPairResult TraverseChunkPairs(const ChunkPairInputs& in) {
    ReadPairChunkSettings s = in.settings;
    s.chunkStart = in.chunkStart;
    const uint64_t reach = uint64_t(in.intervalEnd) + std::max(s.searchDistance[0], s.searchDistance[1]) + 1;
    s.searchBound = static_cast<uint32_t>(std::min<uint64_t>(reach, in.chunkEnd));
    const uint32_t stop =
        static_cast<uint32_t>(std::min<uint64_t>(in.intervalEnd, uint64_t(in.chunkEnd) + s.rightMargin));
    VCFCache mates(*in.mates);
    mates.setContig(in.contigName);
    in.reads->setContig(in.contigName);
    ReadPairChunk chunk(*in.breakends, *in.groups, s);
    uint32_t start = std::max(in.chunkStart, in.leftMargin) - in.leftMargin;
    while (start < stop) {
        const uint32_t end = start + std::max(in.windowSize, 1u);
        processPairWindow(in, s, mates, start, end, chunk);
        chunk.retire(end);
        start = end;
    }
    ChunkPairResult out;
    if (s.pairUnmappedMates) out.pairs = chunk.pairUnmapped();
    if (s.linkPairs) out.links = std::move(chunk.links());
    return out;
}

void MergeChunkResult(const std::string& contigName, ChunkPairResult& result, BNDMap& links,
                      ChunkInsertionMap& insertions) {
    for (auto& first : result.links)
        for (auto& second : first.second)
            links[contigName][second.second->end1->pos].push_back(std::move(second.second));
    result.links.clear();
    if (result.pairs.empty()) return;
    auto& byPos = insertions[contigName];
    for (auto& e : result.pairs) byPos.emplace(e.first, std::move(e.second));
    result.pairs.clear();
}

int advanceProgress(uint64_t& progress, uint64_t add, uint64_t total) {
    const uint64_t old = progress;
    progress += add;
    if (total == 0) return -1;
    const uint64_t percent = progress * 100 / total;
    if ((old * 100 / total) / 5 < percent / 5) return static_cast<int>(percent);
    return -1;
}

} // namespace quiravel
