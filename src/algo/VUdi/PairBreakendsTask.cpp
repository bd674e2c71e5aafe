#include "algo/VUdi/PairBreakendsTask.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <mutex>

#include "base/ProcessInfo.h"
#include "base/thread_coop.h"

namespace quiravel {

namespace {

inline int baseAt(const BASE_BIN_TYPE* w, size_t p) {
    return static_cast<int>((w[p / 32] >> (2 * (p % 32))) & 3);
}

uint64_t kmerAt(const BASE_BIN_TYPE* w, size_t p, int k) {
    const size_t wi = p / 32, bit = 2 * (p % 32);
    uint64_t key = w[wi] >> bit;
    if (bit + 2 * static_cast<size_t>(k) > 64 && bit > 0) key |= w[wi + 1] << (64 - bit);
    return k == 32 ? key : key & ((1ull << (2 * k)) - 1);
}

double nowSeconds() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

// One qualifying record in pairing order.
struct Slot {
    PointMtStruct* r;
    const std::string* contig;
    uint32_t index;
    int32_t cidx; // -1: the contig has no index
};

struct Shared {
    const std::vector<Slot>* slots;
    const std::vector<PMUGroup>* groups;
    const PairingSettings* s;
    std::unordered_map<uint64_t, std::vector<uint32_t>> byKmer; // indexed contigs only
    std::vector<uint64_t> laterCount;                           // indexed records after each slot
    std::mutex outLock, progressLock;
    BNDMap* out;
    uint64_t total = 0, done = 0;
    double start = 0;
};

void pairOne(Shared& sh, uint32_t g) {
    const Slot& slot = (*sh.slots)[g];
    const PointMtStruct& r = *slot.r;
    const PairingSettings& s = *sh.s;
    if (!IsEnabled(r, *sh.groups) || static_cast<int64_t>(r.rct) <= s.minSupport || slot.cidx < 0) return;
    thread_local std::vector<BASE_BIN_TYPE> buffer;
    if (buffer.size() < static_cast<size_t>(s.bufferWords))
        buffer.assign(static_cast<size_t>(s.bufferWords), 0);
    int lr = 0;
    const auto table = revCompKmerIndex(r, s.K, buffer.data(), lr);
    if (lr < s.minMatchLen) return;
    const int64_t position = static_cast<int64_t>(r.pos) - (r.orient == 'R' ? 1 : 0);
    std::vector<uint32_t> cands;
    if (s.indexed) {
        for (const auto& kv : table) {
            auto it = sh.byKmer.find(kv.first);
            if (it == sh.byKmer.end()) continue;
            auto lo = std::upper_bound(it->second.begin(), it->second.end(), g);
            cands.insert(cands.end(), lo, it->second.end());
        }
        std::sort(cands.begin(), cands.end());
    } else {
        for (uint32_t x = g + 1; x < sh.slots->size(); ++x)
            if ((*sh.slots)[x].cidx >= 0) cands.push_back(x);
    }
    for (uint32_t x : cands) {
        const Slot& ms = (*sh.slots)[x];
        const PointMtStruct& m = *ms.r;
        if (ms.cidx == slot.cidx) {
            const int64_t d = std::llabs(static_cast<int64_t>(r.pos) - static_cast<int64_t>(m.pos));
            if (!(s.minSvSize < d && d <= s.maxSameContig)) continue;
        }
        const int minTotal = std::max<int>({s.minMatchLen, r.headLen, m.headLen});
        JunctionMatch jm;
        if (!MatchJunctionKmer(buffer.data(), lr, table, m, s.K, minTotal, r.tailLen, s.minFlank, r.orient,
                               position, jm))
            continue;
        std::unique_ptr<BNDIndex> e(new BNDIndex);
        e->end1 = slot.r;
        e->end2 = ms.r;
        e->contig1 = slot.cidx;
        e->contig2 = ms.cidx;
        e->pos1 = static_cast<uint32_t>(jm.position);
        e->pos2 = m.pos - (m.orient == 'R' ? 1 : 0);
        e->shift = jm.shift;
        e->count1 = static_cast<uint32_t>(jm.backward);
        e->count2 = static_cast<uint32_t>(jm.forward);
        BuildBreakendSeqs(buffer.data(), lr, jm, r.tailLen, r.orient == 'L', m.orient == 'R', e->seq1,
                          e->seq2);
        std::lock_guard<std::mutex> lock(sh.outLock);
        (*sh.out)[*slot.contig][slot.index].push_back(std::move(e));
        break;
    }
    // Every later record counts as examined: tested, ruled out by its
    // distance, or left after the first partner.
    const uint64_t examined = sh.laterCount[g];
    if (!examined || !s.progress) return;
    std::lock_guard<std::mutex> lock(sh.progressLock);
    const uint64_t old = sh.done;
    sh.done += examined;
    if (!sh.total) return;
    const int before = static_cast<int>(old * 100 / sh.total),
              now = static_cast<int>(sh.done * 100 / sh.total);
    if (before / 5 < now / 5) {
        const double elapsed = nowSeconds() - sh.start;
        fprintf(stderr,
                "VUdi 2nd stage: progress %d%%, elapsed %.1fs, est remaining %.1fs, cur mem %dMB, peak mem "
                "%dMB\n",
                now, elapsed, now ? elapsed / now * (100 - now) : 0.0,
                static_cast<int>(currentMemoryBytes() >> 20), static_cast<int>(peakMemoryBytes() >> 20));
    }
}

} // namespace

int pairingKmerSize(int32_t minMatchLen) {
    if (minMatchLen > 20) return 20;
    if (minMatchLen < 1) return 4;
    return (minMatchLen + 3) / 4 * 4;
}

PairingMap preparePairing(RecordMap& records, int32_t minSupport, int32_t minMatchLen, int K,
                          int& bufferWords) {
    PairingMap map;
    bufferWords = 1;
    for (auto& kv : records)
        for (PointMtStruct& r : kv.second) {
            const int n = r.headLen + r.tailLen;
            if (static_cast<int64_t>(r.rct) <= minSupport) continue;
            if (n < minMatchLen || r.headLen < 10 || r.tailLen < 10) continue;
            r.seedOffset = static_cast<int16_t>(r.headLen - K / 2);
            if (r.seedOffset < 0 || r.seedOffset + K > n) continue;
            r.junctionKmer = kmerAt(r.seq, static_cast<size_t>(r.seedOffset), K);
            bufferWords = std::max(bufferWords, (n + 31) / 32);
            map[kv.first].push_back(&r);
        }
    return map;
}

bool MatchJunctionKmer(const BASE_BIN_TYPE* rc, int lr,
                       const std::unordered_map<uint64_t, std::vector<int32_t>>& table,
                       const PointMtStruct& m, int K, int minTotal, int tailLen, int minFlank, char orient,
                       int64_t position, JunctionMatch& out) {
    const int lm = m.headLen + m.tailLen;
    if (lm < minTotal) return false;
    auto it = table.find(m.junctionKmer);
    if (it == table.end()) return false;
    const size_t base = static_cast<size_t>(32 * ((lr + 31) / 32) - lr);
    const int a = m.seedOffset, h = K / 2;
    for (int32_t s : it->second) {
        int j = s + h - tailLen;
        int forward = K - h;
        const int fwdEnd = std::min(lr, s + lm - a);
        for (int t = 0; s + K + t < fwdEnd; ++t, ++forward)
            if (baseAt(rc, base + static_cast<size_t>(s + K + t)) !=
                baseAt(m.seq, static_cast<size_t>(a + K + t)))
                break;
        if (forward < minFlank) continue;
        int back = 0;
        for (int lim = std::min(s, a); back < lim; ++back)
            if (baseAt(rc, base + static_cast<size_t>(s - 1 - back)) !=
                baseAt(m.seq, static_cast<size_t>(a - 1 - back)))
                break;
        int backward = h + back;
        if (backward < minFlank) continue;
        if (backward + forward < minTotal) continue;
        out.startR = s - back;
        out.startM = a - back;
        int64_t pos = position;
        if (j < 0 && orient != 'R') {
            pos = position - j;
        } else if (j < 0) {
            if (position + j <= 0) {
                const int give = forward - minFlank;
                j += give;
                forward = minFlank;
                backward += give;
                if (j < 0 && position + j <= 0) continue;
            }
            pos = position + j;
        }
        out.total = backward + forward;
        out.backward = backward;
        out.forward = forward;
        out.shift = j;
        out.position = pos;
        return true;
    }
    return false;
}

void BuildBreakendSeqs(const BASE_BIN_TYPE* rc, int lr, const JunctionMatch& m, int tailLen, bool end1IsL,
                       bool end2IsR, std::string& seq1, std::string& seq2) {
    const int reach = m.startR + m.total - tailLen;
    if (m.shift <= 0 || reach <= 0) return;
    const int n = std::min(m.shift, reach);
    const size_t base = static_cast<size_t>(32 * ((lr + 31) / 32) - lr);
    std::string text(static_cast<size_t>(n), 'A');
    for (int i = 0; i < n && tailLen + i < lr; ++i)
        text[static_cast<size_t>(i)] = "ACGT"[baseAt(rc, base + static_cast<size_t>(tailLen + i))];
    seq1 = end1IsL ? reverseComplement(text) : text;
    seq2 = end2IsR ? reverseComplement(text) : text;
}

BNDMap pairBreakends(const PairingMap& map, const std::vector<PMUGroup>& groups,
                     const std::map<std::string, int>& contigIndex, const PairingSettings& s,
                     thread_coop* coop) {
    std::vector<Slot> slots;
    for (const auto& kv : map) {
        auto ci = contigIndex.find(kv.first);
        const int32_t cidx = ci == contigIndex.end() ? -1 : ci->second;
        for (uint32_t i = 0; i < kv.second.size(); ++i) slots.push_back({kv.second[i], &kv.first, i, cidx});
    }
    BNDMap out;
    Shared sh;
    sh.slots = &slots;
    sh.groups = &groups;
    sh.s = &s;
    sh.out = &out;
    sh.start = nowSeconds();
    sh.laterCount.assign(slots.size(), 0);
    uint64_t later = 0;
    for (size_t g = slots.size(); g-- > 0;) {
        sh.laterCount[g] = later;
        if (slots[g].cidx >= 0) ++later;
    }
    const uint64_t n = slots.size();
    sh.total = n * (n - (n ? 1 : 0)) / 2;
    if (s.indexed)
        for (uint32_t g = 0; g < slots.size(); ++g)
            if (slots[g].cidx >= 0) sh.byKmer[slots[g].r->junctionKmer].push_back(g);
    const uint32_t count = static_cast<uint32_t>(slots.size());
    if (!coop) {
        for (uint32_t g = 0; g < count; ++g) pairOne(sh, g);
        return out;
    }
    // Runs of records per task: the output map is keyed by record, so the
    // pairs found do not depend on which thread ran which record.
    static constexpr uint32_t kRun = 64;
    std::vector<std::future<void>> futures;
    for (uint32_t g = 0; g < count; g += kRun)
        futures.push_back(coop->submit([&sh, g, count] {
            for (uint32_t x = g; x < std::min(count, g + kRun); ++x) pairOne(sh, x);
        }));
    std::exception_ptr first;
    for (std::future<void>& f : futures) {
        coop->wait(f);
        try {
            f.get();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
    return out;
}

} // namespace quiravel
