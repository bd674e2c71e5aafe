/*
 * Judges the reads of one window: which are duplicates, and which mate flags and insert sizes need
 * correcting. markDup joins reads into pairs, completes pairs with a distant end from the score
 * lookup, and sorts pairs and lone fragments so that equal positions are adjacent with the
 * preferred one last. Pairs are settled before fragments, because a surviving pair end overrules a
 * mateless fragment at the same place. With a UMI context the sorted lists become clusters for its
 * consensus, which replaces the plain marks. findPairEnds fixes mates without marking. Results go
 * into containers of the caller, and the totals add up from call to call.
 */
#include "algo/dedup/DedupImpl.h"

#include <emmintrin.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <list>
#include <numeric>
#include <unordered_map>

#include "algo/umi/BarcodeECCModel.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadPairs.h"

namespace quiravel {

// ---------------------------------------------------------------------------
// Scores and libraries

int32_t baseQualityScoreScalar(const uint8_t* q, int n) {
    // Qualities below 15 add nothing: 14, 15 and 30 give 45. The vector version finishes its tail
    // here, so both must keep the same threshold.
    int32_t s = 0;
    for (int i = 0; i < n; ++i) s += q[i] >= 15 ? q[i] : 0;
    return s;
}

int32_t baseQualityScore(const uint8_t* q, int n) {
    // 16 bytes at a time, unsigned throughout: a byte is kept when
    // max(byte, 15) equals it, and the kept bytes are summed in 64-bit lanes.
    const __m128i fifteen = _mm_set1_epi8(15), zero = _mm_setzero_si128();
    __m128i acc = zero;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
        const __m128i keep = _mm_cmpeq_epi8(_mm_max_epu8(v, fifteen), v);
        // The sum of absolute differences against zero adds eight bytes into each 64-bit lane, at
        // most 8 * 255 = 2040 per step, so the lanes cannot overflow on any real read length.
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_and_si128(v, keep), zero));
    }
    int64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
    // The fewer than 16 bytes left over go through the scalar loop: with n = 37, two vectors cover
    // 32 bytes and the scalar code takes the last 5.
    return (int32_t)(lanes[0] + lanes[1]) + baseQualityScoreScalar(q + i, n - i);
}

// A read without qualities scores 0, so it loses to any read at its position that has a base of
// quality 15 or more.
int32_t baseQualityScore(const Read& read) {
    return read.quals ? baseQualityScore(read.quals, read.len) : 0;
}

// Numbers the libraries in order of first appearance in the header, so read groups of libraries A,
// B, A map to 0, 1, 0. The table is filled by position in header.readGroups, while of() looks it
// up by the group's index, so the two must agree.
void LibraryTable::assign(const ReadFileHeader& header) {
    libraryIndex.clear();
    std::vector<int32_t> libs;
    for (const ReadGroup& rg : header.readGroups) {
        const std::string lb = rg.library ? rg.library : "";
        // For a library already present, emplace inserts nothing and returns the old entry, which
        // is how read groups of one library come to share a number.
        auto it = libraryIndex.emplace(lb, (int32_t)libraryIndex.size()).first;
        libs.push_back(it->second);
    }
    // Reads without a read group: the library with the empty name when the
    // header has one (or has no read groups at all), else the first.
    if (header.readGroups.empty()) libraryIndex.emplace("", 0);
    auto none = libraryIndex.find("");
    noGroupLibrary = none != libraryIndex.end() ? none->second : 0;
    libraryNames.assign(libraryIndex.size(), std::string());
    for (const auto& kv : libraryIndex) libraryNames[(size_t)kv.second] = kv.first;
    rgToLibrary = libs;
}

// The result is used directly as an index into per-library counters, so a missing or out-of-range
// read group and a negative default must still give a number from 0 up.
int32_t LibraryTable::of(const Read& read) const {
    if (read.rg && read.rg->index >= 0 && (size_t)read.rg->index < rgToLibrary.size())
        return rgToLibrary[(size_t)read.rg->index];
    return noGroupLibrary < 0 ? 0 : noGroupLibrary;
}

// ---------------------------------------------------------------------------
// Orders and keys

namespace {

// Needs at least one end to be present; a pair built from a single read has the other pointer
// null.
const char* nameOf(const PairInfo& p) {
    return p.read1 ? p.read1->name : p.read2->name;
}

// When just the second end is at hand, its mate position supplies the start of the first. The
// unsigned cast makes a position of -1 the largest value instead of the smallest.
uint32_t firstStart(const PairInfo& p) {
    return p.read1 ? (uint32_t)p.read1->pos : (uint32_t)p.read2->mpos;
}

template <class T>
int cmp(T a, T b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// Gives the CRC as eight hex digits with the least significant first: 0x12345678 becomes
// "87654321". Different inputs can share a CRC, so the string labels a cluster; membership is
// decided by field comparison.
std::string keyOf(const uint8_t* bytes, size_t n) {
    const uint32_t crc = (uint32_t)crc32(0, bytes, (uInt)n);
    static const char hex[] = "0123456789abcdef";
    std::string s(8, '0');
    for (int i = 0; i < 8; ++i) s[(size_t)i] = hex[(crc >> (4 * i)) & 0xf];
    return s;
}

// Writes the value low byte first whatever the host's byte order and moves the caller's pointer
// past it, so successive calls fill the key buffer.
void putInt(uint8_t*& p, int32_t v) {
    const uint32_t u = (uint32_t)v;
    for (int i = 0; i < 4; ++i) *p++ = (uint8_t)(u >> (8 * i));
}

} // namespace

// Sorts the fields that define a group first, then the score upwards, so the best pair ends up
// last in its group, where markDup keeps it. The tie-breaks run backwards for the same reason: of
// two equal pairs, the one with the smaller name, earlier start or lower ordinal sorts later and
// survives. A new field in samePairGroup must also be compared here before the score, or equal
// pairs would no longer be adjacent.
bool pairInfoLess(const PairInfo& a, const PairInfo& b, bool byName, bool umi) {
    int c;
    if ((c = cmp(a.library, b.library)) || (c = cmp(a.pos1, b.pos1)) ||
        (c = cmp((int8_t)a.orientation, (int8_t)b.orientation)) ||
        (c = cmp((int8_t)a.umiMapped, (int8_t)b.umiMapped)) ||
        (c = cmp((int8_t)a.umiClass, (int8_t)b.umiClass)) || (c = cmp(a.mateContig, b.mateContig)) ||
        (c = cmp(a.pos2, b.pos2)))
        return c < 0;
    // In UMI mode the score is left out, so the order within a group rests on names and positions
    // alone.
    if (!umi && (c = cmp(a.score, b.score))) return c < 0;
    if (byName && (c = strcmp(nameOf(a), nameOf(b)))) return c > 0;
    if ((c = cmp(firstStart(a), firstStart(b)))) return c > 0;
    if ((c = cmp(a.ordinal, b.ordinal))) return c > 0;
    return strcmp(nameOf(a), nameOf(b)) > 0;
}

// Works like pairInfoLess, with one addition: fragments with a mapped mate sort after those
// without. Any such fragment therefore stands behind the mateless ones at its position, and
// markDup's comparison of neighbours makes them give way to it whatever their scores.
bool singleInfoLess(const SingleInfo& a, const SingleInfo& b, bool byName, bool umi) {
    int c;
    if ((c = cmp(a.library, b.library)) || (c = cmp(a.pos, b.pos)) ||
        (c = cmp((int8_t)a.reverse, (int8_t)b.reverse)) ||
        (c = cmp((int8_t)a.umiMapped, (int8_t)b.umiMapped)) ||
        (c = cmp((int8_t)a.umiClass, (int8_t)b.umiClass)) ||
        (c = cmp((int8_t)a.hasMappedMate, (int8_t)b.hasMappedMate)))
        return c < 0;
    if (!umi && (c = cmp(a.score, b.score))) return c < 0;
    if (byName) return strcmp(a.read->name, b.read->name) > 0;
    return a.ordinal > b.ordinal;
}

// An isolated pair matches nothing, not even another isolated one, so it forms a group of its own
// and is not marked. The score is left out since it ranks members and does not define them.
bool samePairGroup(const PairInfo& a, const PairInfo& b) {
    return !a.isolated && !b.isolated && a.library == b.library && a.mateContig == b.mateContig &&
           a.pos1 == b.pos1 && a.pos2 == b.pos2 && a.orientation == b.orientation &&
           a.umiMapped == b.umiMapped && a.umiClass == b.umiClass;
}

// hasMappedMate is deliberately not compared: fragments with and without a mapped mate belong to
// one cluster, and the sort order settles which of them yields.
bool sameSingleCluster(const SingleInfo& a, const SingleInfo& b) {
    return a.library == b.library && a.pos == b.pos && a.reverse == b.reverse && a.umiMapped == b.umiMapped &&
           a.umiClass == b.umiClass;
}

std::string pairKeyString(const PairInfo& p) {
    // Three integers of 4 bytes and two single bytes make the 14; a field added to the key must
    // enlarge the buffer too.
    uint8_t bytes[14], *at = bytes;
    putInt(at, p.library);
    putInt(at, p.pos1);
    putInt(at, p.pos2);
    *at++ = p.orientation;
    *at++ = p.umiClass;
    return keyOf(bytes, sizeof bytes);
}

std::string singleKeyString(const SingleInfo& s) {
    uint8_t bytes[10], *at = bytes;
    putInt(at, s.library);
    putInt(at, s.pos);
    *at++ = s.reverse;
    *at++ = s.umiClass;
    return keyOf(bytes, sizeof bytes);
}

// ---------------------------------------------------------------------------
// Clusters

bool reclassify_pc(PairedReadCluster& pc, SingleReadCluster& sc, const PairInfo& info) {
    // Decides whether a finished group is a true pair cluster or one seen from one end. Returns
    // true with sc filled when an end is missing, otherwise false with the key and span of pc set.
    // The last pair of the group stands for all, as the members agree on the fields used.
    size_t null1 = 0, null2 = 0;
    for (const auto& r : pc.reads) {
        null1 += r.first == nullptr;
        null2 += r.second == nullptr;
    }
    if (null1 && null2)
        throw RuntimeError(
            err_msg("Dedup: internal error: read cluster %s holds pairs without their first end and "
                    "pairs without their second end\n",
                    pairKeyString(info).c_str()));
    if (null1 || null2) {
        sc.reads.clear();
        sc.scores.clear();
        sc.key = pairKeyString(info);
        for (size_t i = 0; i < pc.reads.size(); ++i) {
            // When null2 is nonzero, null1 is zero after the check above, so the first end exists
            // in every pair of the group, and the reverse holds for null1. The pointer taken is
            // thus not null even if some pairs are complete.
            sc.reads.push_back(null2 ? pc.reads[i].first : pc.reads[i].second);
            sc.scores.push_back(pc.scores[i]);
        }
        sc.pos = null2 ? info.pos1 : info.pos2;
        return true;
    }
    pc.key = pairKeyString(info);
    // mateContig is relative to the window's contig here, so 0 means the same contig, and
    // orientation 2 means first end forward, second reverse. Such a pair has a real span:
    // positions 100 and 349 give the half-open range 100 to 350. Other layouts get an unbounded
    // range.
    if (info.mateContig == 0 && info.orientation == 2) {
        pc.start = info.pos1;
        pc.end = (int64_t)info.pos2 + 1;
    } else {
        pc.start = INT64_MIN;
        pc.end = INT64_MAX;
    }
    return false;
}

void buildReadClusters(const std::vector<PairInfo>& pairs, const std::vector<SingleInfo>& singles,
                       std::vector<PairedReadCluster>& pcOut, std::vector<SingleReadCluster>& scOut) {
    // Both lists must arrive sorted, because a cluster is closed as soon as the next element
    // differs. Ids start at 0 and run on across both kinds: pair groups A, A, B take ids 0 and 1,
    // and the first cluster of singles takes 2.
    int32_t counter = -1;
    PairedReadCluster pc;
    SingleReadCluster sc;
    for (size_t i = 0; i < pairs.size(); ++i) {
        pc.reads.emplace_back(pairs[i].read1, pairs[i].read2);
        pc.scores.push_back(pairs[i].score);
        if (i + 1 < pairs.size() && samePairGroup(pairs[i], pairs[i + 1])) continue;
        const bool single = reclassify_pc(pc, sc, pairs[i]);
        ++counter;
        if (single) {
            scOut.push_back(sc);
            scOut.back().id = counter;
        } else {
            pcOut.push_back(pc);
            pcOut.back().id = counter;
        }
        pc.reads.clear();
        pc.scores.clear();
        sc.reads.clear();
        sc.scores.clear();
    }
    // Starts afresh so that no key or position from the last one-ended pair group leaks into the
    // singles. INT64_MIN in pos means that no read has been added yet, and the first read then
    // sets key and position.
    sc = SingleReadCluster();
    sc.pos = INT64_MIN;
    for (size_t i = 0; i < singles.size(); ++i) {
        sc.reads.push_back(singles[i].read);
        sc.scores.push_back(singles[i].score);
        if (sc.pos == INT64_MIN) {
            sc.key = singleKeyString(singles[i]);
            sc.pos = singles[i].pos;
        }
        if (i + 1 < singles.size() && sameSingleCluster(singles[i], singles[i + 1])) continue;
        scOut.push_back(sc);
        scOut.back().id = ++counter;
        sc.reads.clear();
        sc.scores.clear();
        sc.pos = INT64_MIN;
    }
}

// ---------------------------------------------------------------------------
// Positions, windows, optical duplicates

bool DedupWindow::holds(const Read& r) const {
    // Example with low 900, intervalStart 1000 and end 2000: a read covering 950 to 1050 is held,
    // while one ending at 1000 is not, as the end is exclusive. Counting, mate fixes and set-aside
    // records in this code all depend on this test, so changing it shifts which window is
    // responsible for a read.
    return low <= r.pos && r.pos < end && r.end > intervalStart;
}

namespace {

// Ordered by x first, which the sweep in countOpticalDuplicates relies on to stop early.
struct Point {
    int32_t x, y;
    bool operator<(const Point& o) const { return x != o.x ? x < o.x : y < o.y; }
};

// tile:x:y after the third ':' from the end of a name with at least four
// ':' after its first character.
bool parseOpticalName(const char* name, int16_t& tile, Point& p) {
    if (!name || !*name) return false;
    int colons = 0;
    for (const char* c = name + 1; *c; ++c) colons += *c == ':';
    if (colons < 4) return false;
    // Walks back from the end to the third colon: for "M:1:FC:2:1101:5000:7000" it stops before
    // 1101 and reads tile 1101, x 5000, y 7000. Text after the last number is ignored by sscanf.
    const char* at = name + strlen(name);
    for (int seen = 0; at > name && seen < 3;)
        if (*--at == ':') ++seen;
    int t, x, y;
    if (sscanf(at + 1, "%d:%d:%d", &t, &x, &y) != 3) return false;
    tile = (int16_t)t;
    p = Point{x, y};
    return true;
}

// Finds the root of i's cluster, pointing visited nodes at their grandparents on the way so that
// later lookups take fewer steps.
int find(std::vector<int>& parent, int i) {
    while (parent[(size_t)i] != i) i = parent[(size_t)i] = parent[(size_t)parent[(size_t)i]];
    return i;
}

} // namespace

int countOpticalDuplicates(const PairInfo* first, size_t n, const DedupWindow& w, int distance) {
    // The group is counted by a window that holds the first end of its head pair; a group known
    // just by second ends gives 0.
    if (n == 0 || !first->read1 || !w.holds(*first->read1)) return 0;
    std::map<std::pair<const ReadGroup*, int16_t>, std::vector<Point>> tiles;
    for (size_t i = 0; i < n; ++i) {
        const Read* r = first[i].read1 ? first[i].read1 : first[i].read2;
        int16_t tile;
        Point p;
        if (r && parseOpticalName(r->name, tile, p)) tiles[{r->rg, tile}].push_back(p);
    }
    int total = 0;
    for (auto& t : tiles) {
        if (t.first.second < 0) continue;
        std::vector<Point>& pts = t.second;
        std::sort(pts.begin(), pts.end());
        std::vector<int> parent(pts.size());
        std::iota(parent.begin(), parent.end(), 0);
        int clusters = (int)pts.size();
        // Joins points of one tile that are within the distance in both x and y. Since x ascends,
        // the inner loop can stop at the first point too far right, and the 64-bit sums keep large
        // coordinates from overflowing. Joining is transitive. With distance 100, the points
        // (100,100), (150,120) and (900,900) form two clusters, so 3 - 2 = 1 optical duplicate.
        for (size_t i = 0; i < pts.size(); ++i)
            for (size_t j = i + 1; j < pts.size() && (int64_t)pts[j].x <= (int64_t)pts[i].x + distance; ++j) {
                if (std::llabs((int64_t)pts[j].y - pts[i].y) > distance) continue;
                const int a = find(parent, (int)i), b = find(parent, (int)j);
                if (a != b) {
                    parent[(size_t)std::max(a, b)] = std::min(a, b);
                    --clusters;
                }
            }
        total += (int)pts.size() - clusters;
    }
    return total;
}

// ---------------------------------------------------------------------------
// Mate fixing

void fixMatePair(FixMap& fix, const Read& a, const Read& b, const DedupWindow& w) {
    // The end with the first-of-pair bit leads, and a leads if b lacks it. The template length is
    // computed once for the leading end and negated for the other, so the two stay opposite.
    const Read& first = (b.flag & 0x40) ? b : a;
    const Read& second = &first == &a ? b : a;
    uint16_t f1 = first.flag, f2 = second.flag;
    // Must come before the template length, which is computed from the corrected flags.
    bam_sync_mate_flags(&f1, &f2);
    const int32_t isize = bam_template_len(first.tid, f1, (int32_t)first.pos, (int32_t)first.end, second.tid,
                                           f2, (int32_t)second.pos, (int32_t)second.end);
    // An entry is made just for a held read whose flags or size really change; a read absent from
    // the map is already right.
    if ((f1 != first.flag || isize != first.isize) && w.holds(first)) fix[&first] = {f1, isize};
    if ((f2 != second.flag || -isize != second.isize) && w.holds(second)) fix[&second] = {f2, -isize};
}

// Does for one end what fixMatePair does for two, with the mate known through its recorded flags
// and end. The mate's synchronised flags in m are scratch and are dropped.
void fixMateFromInfo(FixMap& fix, const Read& r, int32_t mateEnd, uint32_t mateFlags, const DedupWindow& w) {
    if (!w.holds(r)) return;
    uint16_t f = r.flag, m = (uint16_t)mateFlags;
    bam_sync_mate_flags(&f, &m);
    const int32_t isize = bam_template_len(r.tid, f, (int32_t)r.pos, (int32_t)r.end, r.mtid,
                                           mateFlags & 0xffff, r.mpos, mateEnd);
    if (f == r.flag && isize == r.isize) return;
    fix[&r] = {f, isize};
}

// Two placed ends on different contigs are far at any distance. Otherwise the starts decide, with
// the threshold itself counting as far: for thr 1000, starts 5000 and 6000 are far, 5000 and 5999
// are not.
bool mateIsFar(const Read& r, int thr) {
    if (r.tid != r.mtid && r.tid >= 0 && r.mtid >= 0) return true;
    return std::llabs((int64_t)r.pos - (int64_t)r.mpos) >= thr;
}

void findPairEnds(const DedupParams& params, const MateInfoBase* mates, const DedupWindow& w,
                  const std::vector<Read*>& reads, uint32_t mask, FixMap& fix) {
    if (reads.empty()) return;
    static Timer* fixTimer = Timer::get("fixMate");
    ScopedTimer st(fixTimer);
    std::list<Read*> work, pairs;
    for (Read* r : reads)
        if ((r->flag & mask & 0xffff) == 0) work.push_back(r);
    {
        static Timer* t = Timer::get("find_pairEnds");
        ScopedTimer st2(t);
        extractReadPairs(work, pairs, 0);
    }
    // The list holds the two ends of a pair as neighbours, hence two steps per round.
    for (auto it = pairs.begin(); it != pairs.end();) {
        const Read* a = *it++;
        const Read* b = *it++;
        fixMatePair(fix, *a, *b, w);
    }
    for (const Read* r : work) {
        // What is left in work found no partner among the reads. Only a held read with a far mate
        // is looked up; a near one keeps its fields.
        if (!w.holds(*r) || !mateIsFar(*r, params.pair_start_dist_thr) || !mates) continue;
        if (const MateScore* m = mates->lookup(*r)) fixMateFromInfo(fix, *r, m->end, (uint32_t)m->flags, w);
    }
}

// ---------------------------------------------------------------------------
// Marking

namespace {

// Each read of a window with its ordinal: an open-addressing table sized
// once per window and reused by the thread (a node-based map costs an
// allocation per read). A read not in the window has ordinal 0.
class WindowOrdinals {
public:
    void build(const std::vector<Read*>& reads, size_t first) {
        // A power of two lets the mask replace a modulo, and at least twice as many slots as reads
        // leaves empty ones, without which the probe in slot() would not end. 100 reads get 256
        // slots.
        size_t capacity = 64;
        while (capacity < 2 * reads.size()) capacity <<= 1;
        // Only the keys need clearing, since a value is read after its key has matched.
        keys_.assign(capacity, nullptr);
        values_.resize(capacity);
        mask_ = capacity - 1;
        for (size_t i = 0; i < reads.size(); ++i) {
            const size_t at = slot(reads[i]);
            keys_[at] = reads[i];
            // Reads before the interval get negative ordinals: with first = 3, read 0 has -3 and
            // read 3 has 0.
            values_[at] = (int32_t)i - (int32_t)first;
        }
    }
    int32_t operator[](const Read* r) const {
        const size_t at = slot(r);
        return keys_[at] ? values_[at] : 0;
    }

private:
    // The slot holding r, or the empty one where it would go.
    size_t slot(const Read* r) const {
        // The low pointer bits vary little between allocations, so they are shifted out; the
        // multiplication spreads the rest and the higher product bits choose the slot.
        size_t i = (size_t)(((uintptr_t)r >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask_;
        while (keys_[i] && keys_[i] != r) i = (i + 1) & mask_;
        return i;
    }
    std::vector<const Read*> keys_;
    std::vector<int32_t> values_;
    size_t mask_ = 0;
};

// The 5' positions and strands of a library's surviving pair ends, gathered
// first and looked up afterwards.
class SurvivingEnds {
public:
    void add(int32_t pos, int reverse) {
        ends_.emplace_back(pos, reverse);
        sorted_ = false;
    }
    bool has(int32_t pos, int reverse) {
        // The first lookup pays for the sort and later ones search directly. Alternating add() and
        // has() would sort again each time.
        if (!sorted_) {
            std::sort(ends_.begin(), ends_.end());
            sorted_ = true;
        }
        return std::binary_search(ends_.begin(), ends_.end(), std::make_pair(pos, reverse));
    }

private:
    std::vector<std::pair<int32_t, int>> ends_;
    bool sorted_ = true;
};

// A read falls into exactly one of the five exclusive classes, tested in this order: flags 0x204
// count as qcfail, not unmapped. The chimeric count is separate and comes on top.
void countRead(DupCounters& c, const Read& r) {
    ++c[DupCounters::reads];
    if (r.tid != r.mtid && r.tid >= 0 && r.mtid >= 0) ++c[DupCounters::chimeric_paired];
    if (r.flag & 0x200)
        ++c[DupCounters::qcfail];
    else if (r.flag & 0x900)
        ++c[DupCounters::secondary_supplementary];
    else if (r.flag & 0x4)
        ++c[DupCounters::unmapped];
    else if ((r.flag & 0x9) == 0x1)
        ++c[DupCounters::paired];
    else
        ++c[DupCounters::unpaired];
}

} // namespace

void setDuplexStrand(const UmiContext& umi, PairInfo& p) {
    // Keeps the secondary and supplementary marks and clears the first-of-pair bit, which the
    // strand bit replaces. Digit 0 with a first-of-pair first end and digit 1 with a
    // second-of-pair one both give 1, so those two kinds can group together. Without a digit of 0
    // or 1 the bit stays clear.
    p.umiClass &= 0x90;
    const Read* r = p.read1 ? p.read1 : p.read2;
    const BAMRead* br = dynamic_cast<const BAMRead*>(r);
    const int32_t d = br ? tag_trailing_digit(*br, umi.params.umi_tag.c_str()) : -1;
    if (d != 0 && d != 1) return;
    if (umi.params.duplex_umi_protocol != 0) return;
    uint16_t f = p.read1 ? p.read1->flag : p.read2->flag;
    // Seen from the second end, its second-of-pair bit is the first end's
    // first-of-pair bit.
    if (!p.read1) f = (uint16_t)((f & ~0xC0) | ((f & 0x40) << 1) | ((f & 0x80) >> 1));
    if ((d == 0 && (f & 0x40)) || (d == 1 && (f & 0x80))) p.umiClass |= 1;
}

void markDup(const DedupParams& params, const MateInfoBase* mates, const DedupWindow& w,
             const std::vector<Read*>& reads, uint32_t mask, std::unordered_set<const Read*>& dups,
             const LibraryTable& libraries, DedupTotals& totals, int opticalDistance, FixMap* fix,
             UmiContext* umi, UmiOutputQueue* umiOut, thread_coop* coop) {
    if (reads.empty()) return;
    static Timer* timer = Timer::get("markDup");
    ScopedTimer st(timer);
    if (umi && umi->barcodeModel)
        if (const BAMRead* first = dynamic_cast<const BAMRead*>(reads.front()))
            umi->barcodeModel->detectTagForm(*first, "Dedup");
    const bool duplexUmis = umi && umi->duplexUmis();
    // The first end's first-of-pair bit of a record, for a record holding
    // only its second end: 0x40 exactly when that end lacks it.
    auto firstEndClass = [](const PairInfo& p) -> uint8_t {
        if (p.read1) return (uint8_t)(p.read1->flag & 0x40);
        return (p.read2->flag & 0x40) ? 0 : 0x40;
    };
    const bool clip = params.clip != 0;
    // The first read's contig stands for the whole window; the mate contigs are made relative to
    // it further down.
    const int32_t contig = reads.front()->tid;
    const size_t nlib = std::max(libraries.libraryNames.size(), (size_t)1);
    if (totals.counters.size() < nlib) totals.counters.resize(nlib);
    if (totals.optical.size() < nlib) totals.optical.resize(nlib, makeOpticalHistogram());

    // Ordinals count from the first read that starts inside the interval.
    size_t k = 0;
    while (k < reads.size() && (uint32_t)reads[k]->pos < (uint32_t)w.intervalStart) ++k;
    thread_local WindowOrdinals ordinal;
    ordinal.build(reads, k);

    std::vector<Read*> candidates, pairList;
    candidates.reserve(reads.size());
    // In UMI mode everything written comes from the queue: a read that takes
    // no part in the families goes there unchanged, by the window that
    // holds it, so that nothing is lost.
    auto setAside = [&](const Read* r) {
        if (!umi || !w.holds(*r)) return;
        BamRecordPtr copy(bam_record_alloc());
        if (!copy || r->toBam(copy.get()) < 0) throw RuntimeError("Dedup: out of memory\n");
        umiOut->push_back({std::move(copy), r});
    };
    for (Read* r : reads) {
        // Counted before the mask is applied, so reads excluded from marking still appear in the
        // totals.
        if (w.holds(*r)) countRead(totals.counters[(size_t)libraries.of(*r)], *r);
        if ((r->getFlag() & mask) == 0)
            candidates.push_back(r);
        else
            setAside(r);
    }
    {
        static Timer* t = Timer::get("find_pairEnds");
        ScopedTimer st2(t);
        extractReadPairs(candidates, pairList, fix || umi ? 0x900 : 0x8);
    }

    std::vector<PairInfo> pairs;
    pairs.reserve(candidates.size() + pairList.size() / 2);
    std::vector<const Read*> fragments;
    for (auto it = pairList.begin(); it != pairList.end();) {
        Read* a = *it++;
        Read* b = *it++;
        if (fix) {
            fixMatePair(*fix, *a, *b, w);
            // An unmapped end has no position to group by. Its mapped partner goes back to
            // candidates, which is walked after this loop, and is judged there.
            if (a->flag & 0x4) {
                setAside(a);
                if (!(b->flag & 0x4))
                    candidates.push_back(b);
                else
                    setAside(b);
                continue;
            }
            if (b->flag & 0x4) {
                setAside(b);
                candidates.push_back(a);
                continue;
            }
        }
        const int32_t pa = fivePrimePos(*a, clip), pb = fivePrimePos(*b, clip);
        // The end with the smaller 5' position comes first, and a tie keeps a. With pa = 500 and
        // pb = 300, b is first, pos1 is 300 and pos2 is 500.
        const Read* first = pb < pa || (umi && (a->flag & 0x4)) ? b : a;
        const Read* second = first == a ? b : a;
        PairInfo p;
        p.library = libraries.of(*a);
        p.mateContig = first->mtid;
        p.pos1 = first == a ? pa : pb;
        p.pos2 = first == a ? pb : pa;
        p.score = baseQualityScore(*a) + baseQualityScore(*b);
        p.orientation = (uint8_t)(((first->flag & 0x10) ? 1 : 0) + ((second->flag & 0x10) ? 2 : 0));
        p.read1 = first;
        p.read2 = second;
        p.ordinal = ordinal[first];
        if (umi) {
            p.umiMapped = (uint8_t)(((first->flag & 0x4) ? 0 : 1) + ((second->flag & 0x4) ? 0 : 2));
            p.umiClass = (uint8_t)(first->flag & 0x40);
            if (duplexUmis) setDuplexStrand(*umi, p);
        }
        pairs.push_back(p);
    }
    for (Read* r : candidates) {
        // While fixing, the mate-unmapped bit may itself be wrong, so it is not used here; the
        // mate's recorded flags decide below.
        if (!(r->flag & 0x1) || (!fix && (r->flag & 0x8))) {
            fragments.push_back(r);
            continue;
        }
        const bool secondary = umi && (r->flag & 0x900);
        if (secondary && fix) {
            if (!(r->flag & 0x4))
                fragments.push_back(r);
            else
                setAside(r);
            continue;
        }
        // A near mate should have been paired above; without it the read is judged as a fragment.
        if (!secondary && !mateIsFar(*r, params.pair_start_dist_thr)) {
            fragments.push_back(r);
            continue;
        }
        const MateScore* m = mates && !secondary ? mates->lookup(*r) : nullptr;
        if (fix) {
            if (!m) {
                if (!(r->flag & 0x4))
                    fragments.push_back(r);
                else
                    setAside(r);
                continue;
            }
            fixMateFromInfo(*fix, *r, m->end, (uint32_t)m->flags, w);
            if (r->flag & 0x4) {
                setAside(r);
                continue;
            }
            if (m->flags & 0x4) {
                fragments.push_back(r);
                continue;
            }
        }
        // Builds the pair from one end, filling in the mate's position and score from the lookup.
        // The score is again the sum of both ends, so it compares directly with that of a complete
        // pair.
        PairInfo p;
        p.library = libraries.of(*r);
        p.mateContig = r->mtid;
        p.pos1 = fivePrimePos(*r, clip);
        p.orientation = (uint8_t)(((r->flag & 0x10) ? 1 : 0) + ((r->flag & 0x20) ? 2 : 0));
        p.read1 = r;
        p.ordinal = ordinal[r];
        p.score = baseQualityScore(*r);
        if (!m) {
            p.pos2 = secondary ? r->mpos : 0;
            p.isolated = 1;
        } else {
            // The mate's 5' position without clipping: a reverse mate covering 1000 to 1100 (end
            // exclusive) gives 1099, a forward one 1000.
            p.pos2 = clip ? m->fivePrimePos : (r->flag & 0x20) ? m->end - 1 : r->mpos;
            p.score += m->score;
        }
        // Puts the ends in genome order, so that a pair looks the same from either side. A forward
        // read at 800 on contig 5 with a reverse mate at 300 on contig 2 becomes pos1 300, pos2
        // 800, orientation 1, and the read is stored as the second end.
        if (r->mtid < contig || (m && r->mtid == contig && p.pos1 > p.pos2)) {
            std::swap(p.pos1, p.pos2);
            p.orientation = (uint8_t)(((r->flag & 0x20) ? 1 : 0) + ((r->flag & 0x10) ? 2 : 0));
            p.read1 = nullptr;
            p.read2 = r;
            p.ordinal = m ? m->ordinal : 0;
        }
        if (umi) {
            p.umiClass = firstEndClass(p);
            if (m) p.umiMapped = 3;
            if (secondary) {
                // Secondary and supplementary alignments group among
                // themselves, never with primary pairs.
                p.isolated = 0;
                p.umiMapped = 3;
                p.umiClass |= (uint8_t)(((r->flag & 0x100) ? 0x10 : 0) | ((r->flag & 0x800) ? 0x80 : 0));
            }
            if (duplexUmis) setDuplexStrand(*umi, p);
        }
        pairs.push_back(p);
    }

    const bool byName = params.output_dup_read_name != 0 || umi;
    const bool umiOrder = umi != nullptr;
    // Makes mate contigs relative, as reclassify_pc expects: 0 is this contig, and a mate on
    // contig 2 seen from contig 5 gives -3.
    for (PairInfo& p : pairs) p.mateContig -= contig;
    std::sort(pairs.begin(), pairs.end(), [byName, umiOrder](const PairInfo& a, const PairInfo& b) {
        return pairInfoLess(a, b, byName, umiOrder);
    });
    // Each pair followed by one of its own group is marked, which leaves the last, preferred one.
    for (size_t i = 1; i < pairs.size(); ++i)
        if (samePairGroup(pairs[i - 1], pairs[i])) pairs[i - 1].duplicate = 1;

    std::vector<SurvivingEnds> survivors(nlib);
    std::vector<int> opticalCount(nlib, 0);
    size_t run = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const PairInfo& p = pairs[i];
        if (p.duplicate) {
            if (p.read1) dups.insert(p.read1);
            if (p.read2) dups.insert(p.read2);
            ++run;
            continue;
        }
        if (opticalDistance > 0 && run + 1 > 1) {
            // run counts the marked pairs just before the survivor. For a group at indexes 4 to 6,
            // run is 2 at i = 6, so the head is index 4 and the group has 3 members.
            const PairInfo& head = pairs[i - run];
            const int n = countOpticalDuplicates(&head, run + 1, w, opticalDistance);
            opticalCount[(size_t)head.library] += n;
            if (n > 0) totals.optical[(size_t)head.library].add(n);
        }
        run = 0;
        // With no surviving ends recorded, the test below removes no fragment in UMI mode, and all
        // of them reach the clusters.
        if (umi) continue;
        if (p.read1) survivors[(size_t)p.library].add(p.pos1, p.orientation & 1);
        if (p.read2) survivors[(size_t)p.library].add(p.pos2, (p.orientation >> 1) & 1);
    }
    for (size_t l = 0; l < nlib; ++l)
        totals.counters[l][DupCounters::optical_dup] += (uint64_t)opticalCount[l];

    std::vector<SingleInfo> singles;
    singles.reserve(fragments.size());
    for (const Read* r : fragments) {
        const int32_t pos = fivePrimePos(*r, clip);
        const int rev = (r->flag & 0x10) ? 1 : 0;
        const int32_t lib = libraries.of(*r);
        // A fragment without a mapped mate loses to a surviving pair end at its position and
        // strand, whatever the scores. One with a mapped mate goes on to the singles.
        if ((r->mtid < 0 || (r->flag & 0x8)) && survivors[(size_t)lib].has(pos, rev)) {
            dups.insert(r);
            continue;
        }
        SingleInfo s;
        s.library = lib;
        s.pos = pos;
        s.score = baseQualityScore(*r);
        s.ordinal = ordinal[r];
        s.reverse = (uint8_t)rev;
        s.hasMappedMate = r->mtid >= 0 && !(r->flag & 0x8);
        s.read = r;
        if (umi) {
            s.umiMapped = (r->flag & 0x4) ? 0 : 1;
            s.umiClass =
                (uint8_t)((r->flag & 0x40) | ((r->flag & 0x100) ? 0x10 : 0) | ((r->flag & 0x800) ? 0x80 : 0));
        }
        singles.push_back(s);
    }
    std::sort(singles.begin(), singles.end(), [byName, umiOrder](const SingleInfo& a, const SingleInfo& b) {
        return singleInfoLess(a, b, byName, umiOrder);
    });
    // Mateless fragments scoring 300 and 500 beside one with a mapped mate scoring 200: the first
    // two are marked. Without the third, the 500 survives.
    for (size_t i = 1; i < singles.size(); ++i)
        if (sameSingleCluster(singles[i - 1], singles[i]) && !singles[i - 1].hasMappedMate)
            singles[i - 1].duplicate = 1;
    for (const SingleInfo& s : singles)
        if (s.duplicate) dups.insert(s.read);

    // The set names a read once even if it was inserted twice, and may hold reads outside the
    // window, which are not counted.
    for (const Read* r : dups) {
        if (!w.holds(*r)) continue;
        DupCounters& c = totals.counters[(size_t)libraries.of(*r)];
        ++c[DupCounters::duped];
        ++c[(r->flag & 0x9) == 0x1 ? DupCounters::duped_paired : DupCounters::duped_unpaired];
        if (r->tid != r->mtid && r->tid >= 0 && r->mtid >= 0) ++c[DupCounters::duped_chimeric_paired];
    }

    if (umi) {
        // Must follow the counting above, which still needs the set. The clusters are built from
        // the sorted lists, so the plain marks have no further use.
        dups.clear();
        static Timer* umiTimer = Timer::get("umi_model_consensus");
        ScopedTimer st3(umiTimer);
        std::vector<PairedReadCluster> pcs;
        std::vector<SingleReadCluster> scs;
        buildReadClusters(pairs, singles, pcs, scs);
        umi->consensusAll(pcs, scs, w.low, w.intervalStart, w.end, *umiOut, coop);
    }
}

} // namespace quiravel
