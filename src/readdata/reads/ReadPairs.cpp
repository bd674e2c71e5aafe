#include "readdata/reads/ReadPairs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/detail/ReadNameHash.h"

namespace quiravel {

namespace {

using Node = std::list<Read*>::iterator;
using NameMap = std::unordered_map<const char*, Node, ReadNameHash, ReadNameEq>;

// Moves the remembered read and the current one to the end of `out`, in that
// order; returns the node after the current one.
Node movePair(std::list<Read*>& reads, std::list<Read*>& out, Node first, Node current) {
    Node next = std::next(current);
    out.splice(out.end(), reads, first);
    out.splice(out.end(), reads, current);
    return next;
}

// The reads of the list still waiting for their mate, by name, each with
// where it is held (a list node or an index): an open-addressing table that
// is sized once for the whole list and reused by the thread, since a
// node-based map costs an allocation per read.
template <class Handle>
class WaitingReads {
public:
    void reset(size_t reads) {
        size_t capacity = 64;
        while (capacity < 2 * reads) capacity <<= 1;
        slots_.assign(capacity, Slot());
        mask_ = capacity - 1;
    }

    // The waiting read of r's name, taken out of the table; or, when none
    // waits, r put in and false returned.
    bool takeOrAdd(const Read* r, Handle at, Handle& waiting) {
        const size_t h = ReadNameHash()(r->name);
        size_t i = h & mask_, free = SIZE_MAX;
        for (;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.state == kEmpty) break;
            if (s.state == kTaken) {
                if (free == SIZE_MAX) free = i;
                continue;
            }
            if (s.hash == h && strcmp(s.name, r->name) == 0) {
                waiting = s.at;
                s.state = kTaken;
                return true;
            }
        }
        Slot& s = slots_[free == SIZE_MAX ? i : free];
        s.state = kWaiting;
        s.hash = h;
        s.name = r->name;
        s.at = at;
        return false;
    }

private:
    enum : uint8_t { kEmpty, kWaiting, kTaken };
    struct Slot {
        Handle at{};
        const char* name = nullptr;
        size_t hash = 0;
        uint8_t state = kEmpty;
    };
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};

// Moves each pair of reads of one name that `takes` both accepts to `out`,
// the first met first; reads it refuses stay where they are.
template <class Takes>
void extractAcceptedPairs(std::list<Read*>& reads, std::list<Read*>& out, Takes takes) {
    thread_local WaitingReads<Node> waiting;
    waiting.reset(reads.size());
    Node first;
    for (Node it = reads.begin(); it != reads.end();) {
        const Read* r = *it;
        if (!takes(r) || !waiting.takeOrAdd(r, it, first)) {
            ++it;
            continue;
        }
        it = movePair(reads, out, first, it);
    }
}

} // namespace

void extractOverlappingMatePairs(std::list<Read*>& reads, std::list<Read*>& out) {
    extractAcceptedPairs(reads, out,
                         [](const Read* r) { return r->mpos != -1 && static_cast<Locus>(r->mpos) < r->end; });
}

void extractOverlappingPairs(std::list<Read*>& reads, std::list<Read*>& out) {
    NameMap seen;
    for (Node it = reads.begin(); it != reads.end();) {
        const Read* r = *it;
        if (!(r->flag & BAM_FLAG_PAIRED)) {
            ++it;
            continue;
        }
        auto ins = seen.emplace(r->name, it);
        if (ins.second) {
            ++it;
            continue;
        }
        const Node first = ins.first->second;
        if (r->pos < (*first)->end) {
            seen.erase(ins.first);
            it = movePair(reads, out, first, it);
        } else {
            // The key points into the read: refresh it with the new node.
            seen.erase(ins.first);
            seen.emplace(r->name, it);
            ++it;
        }
    }
}

void extractReadPairs(std::vector<Read*>& reads, std::vector<Read*>& out, uint32_t mask) {
    thread_local WaitingReads<size_t> waiting;
    waiting.reset(reads.size());
    // Paired reads leave `reads`: marked null here, then squeezed out.
    size_t first = 0, paired = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read* r = reads[i];
        if (!(r->flag & BAM_FLAG_PAIRED) || (r->getFlag() & mask) || !waiting.takeOrAdd(r, i, first))
            continue;
        out.push_back(reads[first]);
        out.push_back(reads[i]);
        reads[first] = reads[i] = nullptr;
        paired += 2;
    }
    if (paired) reads.erase(std::remove(reads.begin(), reads.end(), nullptr), reads.end());
}

void extractReadPairs(std::list<Read*>& reads, std::list<Read*>& out, uint32_t mask) {
    extractAcceptedPairs(
        reads, out, [mask](const Read* r) { return (r->flag & BAM_FLAG_PAIRED) && !(r->getFlag() & mask); });
}

} // namespace quiravel
