/*
 * Groups the entries of a read cluster by UMI text and writes one output cluster per group that
 * still has entries. detectTagForm settles the tag form, which keyOf reads to decide whether the
 * last two characters belong to the key, so it has to run before a split for a suffix to be
 * dropped. A split then builds a table, in the matching model moves lone entries into near groups,
 * and hands the table to emit. Keys point into the tag text held by the reads, so the reads and
 * their tags must stay unchanged until emit has copied the text.
 */
#include "algo/umi/BarcodeECCModel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "base/Env.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

std::mutex& tagFormLock() {
    static std::mutex m;
    return m;
}

bool debugTagMatch() {
    static const bool on = Env::isSet("debug_tag_match");
    return on;
}

struct KeyHash {
    size_t operator()(const BarcodeECCModelBase::Key& k) const {
        uint64_t h = 0;
        // Going through signed char gives the same hash whether plain char is signed or not;
        // overflow just wraps in uint64_t.
        for (int i = 0; i < k.n; ++i) h = 131 * h + (uint64_t)(int64_t)(signed char)k.p[i];
        return (size_t)h;
    }
};

const Read* firstRead(const Read* r) {
    return r;
}
const Read* firstRead(const std::pair<const Read*, const Read*>& p) {
    return p.first;
}

// A record per read moved: both reads of a pair, the read of a single.
void reportMove(std::deque<TagMatch>& q, const Read* r, const TagMatch& m) {
    if (!r) return;
    q.push_back(m);
    q.back().read = dynamic_cast<const BAMRead*>(r);
}
void reportMoves(std::deque<TagMatch>& q, const Read* r, const TagMatch& m) {
    reportMove(q, r, m);
}
void reportMoves(std::deque<TagMatch>& q, const std::pair<const Read*, const Read*>& p, const TagMatch& m) {
    reportMove(q, p.first, m);
    reportMove(q, p.second, m);
}

} // namespace

bool BarcodeECCModelBase::Key::operator==(const Key& o) const {
    return n == o.n && memcmp(p, o.p, n) == 0;
}

BarcodeECCModelBase::Key BarcodeECCModelBase::keyOf(const Read* r) const {
    const BAMRead* br = dynamic_cast<const BAMRead*>(r);
    const uint8_t* t = br ? bam_tag_find(&br->bam, tag.c_str()) : nullptr;
    const char* text = t ? bam_tag_string(t) : nullptr;
    // An undecided form (-1) counts as plain here, and the whole text becomes the key.
    const bool dup = duplex.load(std::memory_order_relaxed) > 0;
    const int n = text ? (int)strlen(text) : 0;
    if (!text || (dup && n < 3)) {
        fprintf(stderr, "Read %s: no usable %s tag\n", r && r->name ? r->name : "(unnamed)", tag.c_str());
        throw RuntimeError(err_msg("invalid %s tag\n", tag.c_str()));
    }
    Key k;
    if (dup) {
        k.p = correctDuplexTag(text);
        // Duplex "ACG-TTA-1" (n = 9) gives the key "ACG-TTA" of 7 characters, so texts that differ
        // only in the strand suffix land in one group.
        k.n = n - 2;
    } else {
        k.p = correctTag(text);
        k.n = n;
    }
    return k;
}

void BarcodeECCModelBase::groupPairsByTag(const PairedReadCluster& c, Table<PairEntry>& out) const {
    out.clear();
    // The index holds positions, not pointers, because push_back may move the groups. A pair is
    // keyed by its first read alone.
    std::unordered_map<Key, size_t, KeyHash> index;
    for (const PairEntry& e : c.reads) {
        const Key k = keyOf(e.first);
        auto it = index.find(k);
        if (it == index.end()) {
            it = index.emplace(k, out.size()).first;
            out.push_back(Group<PairEntry>{k, {}});
        }
        out[it->second].entries.push_back(e);
    }
}

void BarcodeECCModelBase::groupReadsByTag(const SingleReadCluster& c, Table<const Read*>& out) const {
    out.clear();
    std::unordered_map<Key, size_t, KeyHash> index;
    for (const Read* r : c.reads) {
        const Key k = keyOf(r);
        auto it = index.find(k);
        if (it == index.end()) {
            it = index.emplace(k, out.size()).first;
            out.push_back(Group<const Read*>{k, {}});
        }
        out[it->second].entries.push_back(r);
    }
}

template <class Entry, class Cluster>
void BarcodeECCModelBase::emit(const Cluster& in, Table<Entry>& t, std::vector<Cluster>& out) const {
    for (Group<Entry>& g : t) {
        // Merging leaves emptied groups in the table; they must not become clusters.
        if (g.entries.empty()) continue;
        Cluster c = in;
        c.reads = std::move(g.entries);
        std::string key(g.key.p, g.key.n);
        // With an input key of "7", family "ACGT" becomes "ACGT-7". Clusters are appended to out,
        // so those already there stay.
        if (!in.key.empty()) key += "-" + in.key;
        c.key = std::move(key);
        out.push_back(std::move(c));
    }
}

void BarcodeECCModelBase::splitPairedCluster(const PairedReadCluster& in, std::vector<PairedReadCluster>& out,
                                             std::deque<TagMatch>*) const {
    Table<PairEntry> t;
    groupPairsByTag(in, t);
    emit(in, t, out);
}

void BarcodeECCModelBase::splitSingleCluster(const SingleReadCluster& in, std::vector<SingleReadCluster>& out,
                                             std::deque<TagMatch>*) const {
    Table<const Read*> t;
    groupReadsByTag(in, t);
    emit(in, t, out);
}

void BarcodeECCModelBase::detectTagForm(const BAMRead& read, const char* caller) {
    if (duplex.load() >= 0) return;
    const uint8_t* t = bam_tag_find(&read.bam, tag.c_str());
    const char* v = t ? bam_tag_string(t) : nullptr;
    if (!v) {
        fprintf(stderr, "Read %s: no usable %s tag\n", read.name ? read.name : "(unnamed)", tag.c_str());
        throw RuntimeError(err_msg("%s: invalid %s tag\n", caller, tag.c_str()));
    }
    std::lock_guard<std::mutex> lock(tagFormLock());
    // Another thread may have decided between the first test and the lock; the second test keeps
    // its decision.
    if (duplex.load() >= 0) return;
    const int n = (int)strlen(v);
    if (n >= 2 && v[n - 2] == '-' && v[n - 1] >= '0' && v[n - 1] <= '9') {
        // A suffix digit of 0 to 2 after some text is accepted: "ACG-1" selects duplex, while
        // "ACG-5" or a bare "-1" throws and leaves the form undecided.
        if (n == 2 || v[n - 1] > '2')
            throw RuntimeError(err_msg("%s: Invalid %s tag value %s in read %s\n", caller, tag.c_str(), v,
                                       read.name ? read.name : ""));
        duplex.store(1);
    } else {
        duplex.store(0);
    }
}

int BarcodeECCModelByMatch::distance(const Key& a, const Key& b) const {
    if (a.n != b.n) return -1;
    if (duplex.load(std::memory_order_relaxed) <= 0) {
        int d = 0;
        for (int i = 0; i < a.n; ++i) d += a.p[i] != b.p[i];
        return d;
    }
    // Each side of the first dash counts apart and the worse side is the distance: "ACG-TTA"
    // against "ACT-TTC" has one mismatch per side and gives 1, not 2.
    int half = 0, mism[2] = {0, 0};
    for (int i = 0; i < a.n; ++i) {
        const bool da = a.p[i] == '-', db = b.p[i] == '-';
        if (da != db) return -1;
        if (da) {
            if (++half >= 2) break; // the second shared dash ends the comparison
            continue;
        }
        mism[half] += a.p[i] != b.p[i];
    }
    return std::max(mism[0], mism[1]);
}

template <class Entry, class Cluster>
void BarcodeECCModelByMatch::merge(const Cluster& in, std::vector<Cluster>& out,
                                   std::deque<TagMatch>* matches, bool nearest) const {
    Table<Entry> t;
    if constexpr (std::is_same<Cluster, PairedReadCluster>::value)
        groupPairsByTag(in, t);
    else
        groupReadsByTag(in, t);
    struct Rank {
        uint64_t members;
        Key key;
        size_t group;
    };
    std::vector<Rank> rank;
    for (size_t g = 0; g < t.size(); ++g) rank.push_back(Rank{t[g].entries.size(), t[g].key, g});
    // Ascending by size, then length, then bytes is a total order over distinct keys, so the
    // outcome does not depend on how std::sort treats ties. Lone entries come first.
    std::sort(rank.begin(), rank.end(), [](const Rank& a, const Rank& b) {
        if (a.members != b.members) return a.members < b.members;
        if (a.key.n != b.key.n) return a.key.n < b.key.n;
        return memcmp(a.key.p, b.key.p, a.key.n) < 0;
    });
    const int n = (int)rank.size();
    int s = 0;
    while (s < n && rank[s].members == 1) ++s;
    // Targets always rank above i and have had their own turn already, so an entry moves at most
    // once and moves do not chain.
    for (int i = s - 1; i >= 0; --i) {
        Group<Entry>& gi = t[rank[i].group];
        if (gi.entries.empty()) continue;
        int best = -1, bestDist = 0;
        for (int c = n - 1; c > i; --c) {
            const Group<Entry>& gc = t[rank[c].group];
            if (gc.key.n != gi.key.n || gc.entries.empty()) continue;
            const int d = distance(gi.key, gc.key);
            if (d < 0) continue;
            // Here the largest group within maxDist wins even if a smaller one is closer: with
            // maxDist 2, a group of 9 at distance 2 beats a group of 3 at distance 1.
            if (!nearest) {
                if (d <= maxDist) {
                    best = c;
                    bestDist = d;
                    break;
                }
                continue;
            }
            // The strict comparison keeps the higher-ranked group on equal distance.
            if (best < 0 || d < bestDist) {
                best = c;
                bestDist = d;
            }
            // Plain keys of equal length but different text differ in at least one position, so no
            // later candidate can do better than 1.
            if (d == 1) break;
        }
        if (best < 0 || bestDist > maxDist) continue;
        Group<Entry>& gt = t[rank[best].group];
        if (matches) {
            TagMatch m;
            m.dist = bestDist;
            // Taken before the insert, so it includes entries merged earlier but not this one.
            m.targetSize = (int32_t)gt.entries.size();
            if (debugTagMatch()) {
                const Read* r = firstRead(gi.entries.front());
                snprintf(m.message, sizeof m.message,
                         "%s tag match %.*s --> %.*s (size %d) ed %d out of %d\n",
                         r && r->name ? r->name : "", gi.key.n, gi.key.p, gt.key.n, gt.key.p, m.targetSize,
                         bestDist, n - 1 - i);
            }
            for (const Entry& e : gi.entries) reportMoves(*matches, e, m);
        }
        gt.entries.insert(gt.entries.end(), gi.entries.begin(), gi.entries.end());
        gi.entries.clear();
    }
    emit(in, t, out);
}

void BarcodeECCModelByMatch::splitPairedCluster(const PairedReadCluster& in,
                                                std::vector<PairedReadCluster>& out,
                                                std::deque<TagMatch>* matches) const {
    merge<PairEntry>(in, out, matches, true);
}

void BarcodeECCModelByMatch::splitSingleCluster(const SingleReadCluster& in,
                                                std::vector<SingleReadCluster>& out,
                                                std::deque<TagMatch>* matches) const {
    merge<const Read*>(in, out, matches, false);
}

int32_t tag_trailing_digit(const BAMRead& read, const char* tag) {
    const uint8_t* t = bam_tag_find(&read.bam, tag);
    const char* v = t ? bam_tag_string(t) : nullptr;
    if (!v) return -1;
    const size_t n = strlen(v);
    // Any last character is accepted: "ACG-1" gives 1, "ACGT" gives 36. Empty text gives -1.
    return n ? (int32_t)v[n - 1] - 48 : -1;
}

int64_t five_prime_pos(const Read& r) {
    return fivePrimePos(r, true);
}

} // namespace quiravel
