#include "algo/VUdi/ReadPairSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

void raise(uint32_t& counter) {
    __atomic_fetch_add(&counter, 1u, __ATOMIC_RELAXED);
}

// The INFO keys of a mate evidence record and where each goes.
struct MateFields {
    long ar = 4, tn = -1, aprmapq = -1;
    long long aprpos = 2147483647, aprend = 2147483647;
    bool havePos = false, haveEnd = false, haveName = false;
    std::string aprrname;
};

struct MateFieldRow {
    const char* key;
    void (*read)(MateFields& m, const std::string& value);
};

const MateFieldRow kMateFieldRows[] = {
    {"AR", [](MateFields& m, const std::string& v) { m.ar = strtol(v.c_str(), nullptr, 10); }},
    {"TN", [](MateFields& m, const std::string& v) { m.tn = strtol(v.c_str(), nullptr, 10); }},
    {"aprrname",
     [](MateFields& m, const std::string& v) {
         m.aprrname = v;
         m.haveName = true;
     }},
    {"aprpos",
     [](MateFields& m, const std::string& v) {
         m.aprpos = strtoll(v.c_str(), nullptr, 10);
         m.havePos = true;
     }},
    {"aprend",
     [](MateFields& m, const std::string& v) {
         m.aprend = strtoll(v.c_str(), nullptr, 10);
         m.haveEnd = true;
     }},
    {"aprmapq", [](MateFields& m, const std::string& v) { m.aprmapq = strtol(v.c_str(), nullptr, 10); }},
};

} // namespace

bool GetMateRecord(const Read& read, uint32_t start, uint32_t end, const std::string& contig,
                   const MateRecordsByName& mates, int tumorSample, int minMapq, ReadPairInfo& out) {
    const uint32_t flags = read.flag;
    if (read.mapq == 255 || read.mapq < (minMapq & 0xff)) return false;
    if (!(flags & 0x1) || (flags & 0x4)) return false;
    const uint32_t pos = static_cast<uint32_t>(read.pos);
    if (pos < start || pos >= end) return false;
    if (flags & 0x900) return false;
    out = ReadPairInfo();
    out.pos = pos;
    out.isForward = !(flags & 0x10);
    out.isTumor = read.rg && read.rg->sampleIndex == tumorSample;
    out.readEnd = static_cast<uint32_t>(read.end);
    if (flags & 0x8) {
        out.type = 2;
        return true;
    }
    out.matePos = static_cast<uint32_t>(read.mpos);
    const auto named = mates.find(read.name ? read.name : "");
    if (named == mates.end()) return false;
    const VCFCache::Event* rec = nullptr;
    int found = 0;
    for (const VCFCache::Event* ev : named->second) {
        if (contig != ev->chrom() || static_cast<uint32_t>(ev->pos) != pos) continue;
        rec = ev;
        ++found;
    }
    if (found != 1) return false;
    const long mateFlags = strtol(rec->column(VCFCache::Event::QUAL), nullptr, 10);
    out.type = ((mateFlags & 0x10) != 0) == ((flags & 0x10) != 0) ? 1 : 0;
    MateFields m;
    for (VCFCache::FieldIterator it(*rec, -1); !it.done(); it.next()) {
        if (!it.value) continue;
        const std::string key(it.key, static_cast<size_t>(it.keyLength));
        for (const MateFieldRow& row : kMateFieldRows)
            if (key == row.key) {
                row.read(m, std::string(it.value, static_cast<size_t>(it.valueLength)));
                break;
            }
    }
    const long ar = m.ar, tn = m.tn, aprmapq = m.aprmapq;
    const long long aprpos = m.aprpos, aprend = m.aprend;
    const bool havePos = m.havePos, haveEnd = m.haveEnd, haveName = m.haveName;
    const std::string& aprrname = m.aprrname;
    if (ar != out.type || tn != (out.isTumor ? 1 : 0) || aprmapq < 0 || !havePos || !haveEnd || !haveName)
        return false;
    if (aprpos != static_cast<long long>(out.matePos)) return false;
    const int order = aprrname.compare(contig);
    if (order < 0 || (order == 0 && pos >= out.matePos)) return false;
    out.mateName = aprrname;
    out.mateEnd = static_cast<uint32_t>(aprend);
    return true;
}

RangeSelection selectRanges(const RPRangeIndex& index, int type, int strand, int32_t contig, uint32_t lo,
                            uint32_t hi) {
    RangeSelection sel;
    const auto& byContig = index.maps[type][strand];
    const auto c = byContig.find(contig);
    if (c == byContig.end() || lo >= hi) return sel;
    sel.first = c->second.lower_bound(lo);
    sel.last = c->second.lower_bound(hi);
    sel.set = sel.first != sel.last;
    return sel;
}

void CountRangeSupport(const RangeSelection (&selections)[3][2], int32_t mateContig, uint32_t pos, int type,
                       bool isTumor, bool isForward, uint32_t matePos) {
    const RangeSelection& sel = selections[type][isForward ? 1 : 0];
    if (!sel.set) return;
    for (auto it = sel.first; it != sel.last && it->first <= pos; ++it) {
        for (const RPRangeStruct& r : it->second) {
            if (pos >= r.end) continue;
            BNDIndex* t = r.target;
            if (type == 2) {
                raise(isTumor ? (isForward ? t->count1 : t->count2) : (isForward ? t->count3 : t->count4));
            } else if (t->contig2 == mateContig && r.mateLo <= matePos && matePos < r.mateHi) {
                raise(isTumor ? t->count3 : t->count4);
            }
        }
    }
}

bool PairUnmappedMateEnds(const BNDIndex& a, const BNDIndex& b, int32_t contigIndex, uint32_t maxGap,
                          uint32_t minTumor, UnmappedPairs& out, bool swapped) {
    const uint32_t pa = a.end1->pos, pb = b.end1->pos;
    if (pb < pa || (pb == pa && swapped)) return false;
    if (pb - pa > maxGap) return true;
    if (std::min(a.end1->headLen, b.end1->headLen) < 20) return false;
    if (a.count3 + b.count3 > 1) return false;
    if (a.count1 < minTumor || b.count1 < minTumor) return false;
    // a is the forward-read record in the first scan, b in the second.
    const BNDIndex& r = swapped ? b : a;
    const BNDIndex& l = swapped ? a : b;
    BNDIndex pair;
    pair.end1 = r.end1;
    pair.end2 = l.end1;
    pair.contig1 = contigIndex;
    pair.count1 = r.count1;
    pair.count2 = l.count1;
    pair.count3 = r.count3;
    pair.count4 = l.count3;
    // Unsigned on purpose: a breakend at 0 gives the largest key.
    const uint32_t key = swapped ? std::min(pb - 1u, pa) : std::min(pa - 1u, pb);
    pair.pos1 = key;
    out[key].push_back(pair);
    return true;
}

void PairUnmappedMates(const UnmappedEnds (&ends)[2], int32_t contigIndex, uint32_t maxGap, uint32_t minTumor,
                       UnmappedPairs& out) {
    const UnmappedEnds& R = ends[1];
    const UnmappedEnds& L = ends[0];
    if (R.empty() || L.empty()) return;
    for (const auto& r : R)
        for (const auto& l : L)
            if (PairUnmappedMateEnds(r.second, l.second, contigIndex, maxGap, minTumor, out, false)) break;
    for (const auto& l : L)
        for (const auto& r : R)
            if (PairUnmappedMateEnds(l.second, r.second, contigIndex, maxGap, minTumor, out, true)) break;
}

} // namespace quiravel
